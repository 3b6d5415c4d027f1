#pragma once
// Internal to the gtk layer: one WebKit network session per data folder, so
// that every web view of a profile folder (page views and pop-outs) shares
// its cookies and storage through one session rather than two sessions
// fighting over the same files: two sessions on one folder do not see each
// other's cookies. [ui]

#include <string>

#include "engine/gtk/gtk_core.h"

namespace gtkx {

// The folder's persistent session.
WebKitNetworkSession* profile_session(std::string const& data_dir);
// The session of page views of the folder: the persistent one, or for private
// views an ephemeral one per profile folder; either reports its page
// downloads.
WebKitNetworkSession* page_session(std::string const& data_dir, bool is_private);

}  // namespace gtkx
