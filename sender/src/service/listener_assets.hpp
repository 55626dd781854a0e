#pragma once

#include <optional>
#include <string_view>

namespace loudnest {

// The browser listener's files, built into the program so the page works offline:
// "/listen.html", "/listen.css" and "/listen.js".
std::optional<std::string_view> listener_asset(std::string_view path);

}  // namespace loudnest
