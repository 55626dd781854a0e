/*
 * Shows a start-up failure as a heading, a wrapped message and a Close button. run_error_gui
 * passes the window settings and a factory for StartupErrorApp to run_native, and the app's update
 * draws the whole content anew on each frame.
 */
#include "gui/error_window.hpp"

#include "gui/palette.hpp"
#include "gui/widgets.hpp"
#include "gui/windows.hpp"

#include <imgui.h>

namespace loudnest {

// The font set is held by reference and must outlive the app, while the message is its own.
StartupErrorApp::StartupErrorApp(std::string message, const Fonts& fonts) : message(std::move(message)), fonts(fonts) {}

// Static content: no repaint is requested, so frames come only with input.
void StartupErrorApp::update(Frame& frame) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // These two style values and the colour below must be popped in the same numbers after End, or
    // they would leak into later drawing.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::WINDOW_BACKGROUND);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##startup-error", nullptr, flags);

    add_space(18);
    coloured_text("PC Loudnest Sender", palette::HEADING, fonts.heading_24);
    add_space(12);
    // Zero wraps at the right edge of the window's content.
    ImGui::PushTextWrapPos(0.0f);
    coloured_text(message, palette::SECONDARY);
    ImGui::PopTextWrapPos();
    add_space(18);
    // Drawing continues after a click, so End and the pops still run in that frame.
    if (ImGui::Button("Close")) frame.close();

    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

Result<void> run_error_gui(const std::string& message) {
    const ViewportSettings viewport = app_viewport({480, 260}, {420, 220});
    // The factory refers to the caller's message, so it must run before this function returns; the
    // app it makes gets a copy.
    auto create = [&](const Fonts& fonts) -> Result<std::unique_ptr<App>> {
        return std::unique_ptr<App>(std::make_unique<StartupErrorApp>(message, fonts));
    };
    Result<void> ran = run_native("PC Loudnest Sender", viewport, create);
    if (!ran) return Error("failed to show PC Loudnest Sender error window: " + ran.error().message());
    return {};
}

}  // namespace loudnest
