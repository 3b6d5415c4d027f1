#pragma once
// Internal to the gtk layer: one WebKit network session per data folder, so
// that every web view of a profile folder (page views and pop-outs) shares
// its cookies and storage through one session rather than two sessions
// fighting over the same files. [ui]

#include <string>

#include "engine/gtk/gtk_core.h"

namespace gtkx {

WebKitNetworkSession* profile_session(std::string const& data_dir);

}  // namespace gtkx
