#pragma once
// Internal to the gtk layer: where downloads go, and the page views' own
// downloads. Page views and the interface view both save into the user's
// downloads folder under a plain name that no file there has yet, so a
// download never replaces a file.

#include <string>

#include "engine/gtk/gtk_core.h"

namespace gtkx {

// The user's downloads folder, created when missing.
std::string downloads_folder();
// A server's or page's suggested name reduced to a plain file name, so it
// cannot climb out of the folder or hide itself.
std::string plain_file_name(std::string name);
// `name` in `folder`, or "stem (n).ext" with the first n that is free.
std::string unique_path(std::string const& folder, std::string const& name);

// [ui] The "download-started" handler of the page views' network sessions:
// a download of a page view is placed, gated when no gesture started it, and
// reported through the view's download hook, exactly once at its end.
void on_page_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer);

}  // namespace gtkx
