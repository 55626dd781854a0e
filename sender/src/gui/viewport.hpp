#pragma once

#include <optional>
#include <span>
#include <vector>

namespace loudnest {

// A decoded image, 8-bit RGBA, row by row from the top.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// Window extent in points.
struct WindowSize {
    int width = 0;
    int height = 0;
};

// Settings shared by the sender's windows; the title is the application name.
struct ViewportSettings {
    WindowSize inner_size;
    WindowSize min_inner_size;
    std::optional<IconImage> icon;
};

// The PNG's pixels, or nothing when the bytes are not a PNG we can read.
std::optional<IconImage> decode_icon(std::span<const unsigned char> png);

// The given sizes with the embedded application icon, when it decodes.
ViewportSettings app_viewport(WindowSize inner_size, WindowSize min_inner_size);

}  // namespace loudnest
