#pragma once

#include <string_view>

// How each program finds the other, and the names users start the app by.
namespace loudnest {

inline constexpr std::string_view CAPTURE_HELPER_NAME = "loudnest-macos-capture";
inline constexpr std::string_view SENDER_NAME = "loudnest-sender";
// The helper runs as the app when started under one of these names.
inline constexpr std::string_view APP_NAME = "PC Loudnest Sender";
inline constexpr std::string_view SHORT_APP_NAME = "Loudnest Sender";

}  // namespace loudnest
