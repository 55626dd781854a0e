/*
 * Holds the window colours as opaque toolkit colours, named by the role they play.
 */
#pragma once

#include <imgui.h>

namespace loudnest::palette {

// Maps channels from 0–255 to 0–1, so 51 becomes 0.2. Nothing is clamped, so callers must stay
// within that range.
inline ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

inline const ImVec4 WINDOW_BACKGROUND = rgb(16, 20, 24);
inline const ImVec4 CARD_BACKGROUND = rgb(24, 30, 36);
inline const ImVec4 CARD_BORDER = rgb(60, 60, 60);
inline const ImVec4 HEADING = rgb(245, 247, 250);
inline const ImVec4 SECONDARY = rgb(185, 196, 207);
inline const ImVec4 PAYLOAD = rgb(214, 228, 255);
inline const ImVec4 RUNNING = rgb(126, 231, 135);
inline const ImVec4 NOT_RUNNING = rgb(255, 204, 102);
inline const ImVec4 SERVER_STOPPED = rgb(255, 129, 130);
inline const ImVec4 CONFIRM_BUTTON = rgb(176, 58, 58);  // an action that disconnects people
inline const ImVec4 ENDED = rgb(110, 118, 128);  // receivers that left, greyed

}  // namespace loudnest::palette
