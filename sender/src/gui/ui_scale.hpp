#pragma once

namespace loudnest {

// Toolkit units per layout point on the window's current screen: 1 on a standard
// screen, 2 on a HiDPI screen whose window system counts in pixels (X11, Windows).
// Set by the frame loop before each frame; read and written on the main thread only.
float ui_scale();
void set_ui_scale(float units_per_point);

// A length of the layout, in toolkit units.
inline float points(float length) { return length * ui_scale(); }

}  // namespace loudnest
