#include "gui/scaled_look.hpp"

#include "gui/ui_scale.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace loudnest {

ScreenScale screen_scale(GLFWwindow* window, const ScreenScale& previous) {
    ScreenScale scale = previous;
    float x = 0.0f;
    float y = 0.0f;
    glfwGetWindowContentScale(window, &x, &y);
    if (x > 0.0f) scale.pixels_per_point = x;
    int width = 0, height = 0, pixels_wide = 0, pixels_high = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &pixels_wide, &pixels_high);
    if (width > 0 && pixels_wide > 0) scale.pixels_per_unit = static_cast<float>(pixels_wide) / width;
    return scale;
}

ScaledLook::ScaledLook(GLFWwindow* window, const ViewportSettings& viewport) : window_(window), viewport_(viewport) {
    apply(screen_scale(window, ScreenScale{}));
}

void ScaledLook::follow_screen() {
    const ScreenScale now = screen_scale(window_, scale_);
    if (now == scale_) return;
    apply(now);
    if (uploaded_) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        ImGui::GetIO().Fonts->ClearTexData();
    }
}

// The renderer makes its texture during the first frame; the atlas's own copy of the
// pixels, tens of megabytes with Hangul at scale 2, can go then.
void ScaledLook::frame_drawn() {
    if (uploaded_) return;
    ImGui::GetIO().Fonts->ClearTexData();
    uploaded_ = true;
}

void ScaledLook::apply(const ScreenScale& scale) {
    scale_ = scale;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    fonts_ = load_fonts(*io.Fonts, scale.pixels_per_point);
    // Glyphs have as many pixels as the screen; drawn in window units, which may be larger.
    io.FontGlobalScale = 1.0f / scale.pixels_per_unit;
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.ScaleAllSizes(scale.units_per_point());
    ImGui::GetStyle() = style;
    set_ui_scale(scale.units_per_point());
    const auto units = [&](int length) { return static_cast<int>(length * scale.units_per_point() + 0.5f); };
    glfwSetWindowSizeLimits(window_, units(viewport_.min_inner_size.width), units(viewport_.min_inner_size.height),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
}

}  // namespace loudnest
