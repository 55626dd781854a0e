#pragma once

#include <span>

namespace loudnest {

// The application icon as PNG bytes, drawn at build time by make_icon.
std::span<const unsigned char> icon_png();

}  // namespace loudnest
