#pragma once

#include <optional>
#include <string_view>

namespace loudnest {

struct ListenerAsset {
    std::string_view bytes;
    std::string_view content_type;
};

// The browser listener's files, built into the program so the page works offline: every
// file of the listener folder and the app's icon at the sizes the page names, each under
// "/" and its file name ("/listen.html", "/listen.js", "/listen-icon-192.png", ...).
std::optional<ListenerAsset> listener_asset(std::string_view path);

}  // namespace loudnest
