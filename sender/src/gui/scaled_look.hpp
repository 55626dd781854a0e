#pragma once

#include "gui/fonts.hpp"
#include "gui/viewport.hpp"

struct GLFWwindow;

namespace loudnest {

// How the window's current screen maps layout points to pixels.
struct ScreenScale {
    float pixels_per_point = 1.0f;  // the monitor's content scale
    // Framebuffer pixels per window coordinate: 2 where the window system counts in
    // points on a HiDPI screen (macOS, Wayland), 1 where it counts in pixels (X11).
    float pixels_per_unit = 1.0f;

    float units_per_point() const { return pixels_per_point / pixels_per_unit; }
    bool operator==(const ScreenScale&) const = default;
};

// The scale of the screen `window` is on. A minimised window has no size; it keeps
// the ratio of `previous`.
ScreenScale screen_scale(GLFWwindow* window, const ScreenScale& previous);

// The fonts, the dark theme's sizes and the minimum window size for the screen the
// window is on, rebuilt when it moves to a screen of another scale, so that text is
// rasterized for its pixels rather than stretched. Needs the toolkit's context;
// main thread only.
class ScaledLook {
public:
    ScaledLook(GLFWwindow* window, const ViewportSettings& viewport);
    ScaledLook(const ScaledLook&) = delete;
    ScaledLook& operator=(const ScaledLook&) = delete;

    // Rebuilt in place, so references stay valid for the look's lifetime.
    const Fonts& fonts() const { return fonts_; }

    // Before each frame.
    void follow_screen();
    // After each frame.
    void frame_drawn();

private:
    void apply(const ScreenScale& scale);

    GLFWwindow* window_;
    const ViewportSettings& viewport_;
    ScreenScale scale_;
    Fonts fonts_;
    bool uploaded_ = false;  // the renderer holds the atlas as a texture
};

}  // namespace loudnest
