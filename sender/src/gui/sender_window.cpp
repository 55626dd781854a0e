/*
 * Draws the sender's window: a QR code that switches between an app and a browser version, above
 * cards for the connection, the capture status and the receivers. run_gui hands run_native a
 * callback that encodes both codes and builds SenderApp; after that, update redraws the whole
 * window on each frame from what GuiState reports. The encoded codes are kept between frames and
 * rebuilt when the pairing's generation changes. Button presses only alter flags that later
 * drawing reads, except a confirmed new code, which calls the service directly.
 */
#include "gui/sender_window.hpp"

#include "audio/external_status.hpp"
#include "core/qr_grid.hpp"
#include "gui/palette.hpp"
#include "gui/qr_painting.hpp"
#include "gui/sender_window_text.hpp"
#include "gui/ui_scale.hpp"
#include "gui/widgets.hpp"
#include "gui/windows.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace loudnest {
namespace {

// The longest wait between frames; input brings one sooner.
constexpr std::chrono::milliseconds STATS_REFRESH{500};

// Returns a copy made under the lock, so the caller draws it without holding the mutex that guards
// the slot.
std::optional<std::string> server_stopped_message(ServerErrorSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.message;
}

}  // namespace

// Both grids are encoded before the pairing is moved into the result, so a failure of either
// yields an error and no half-built set. Pairing and grids travel together, which keeps the
// generation and the texts in step with the codes.
Result<PairingCodes> build_pairing_codes(GuiPairing pairing) {
    auto app_grid = encode_qr(pairing.payload);
    auto browser_grid = encode_qr(pairing.listen_url);
    if (!app_grid || !browser_grid) return Error("failed to build QR code");
    QrModules app_code{std::move(app_grid->modules), static_cast<std::size_t>(app_grid->width)};
    QrModules browser_code{std::move(browser_grid->modules), static_cast<std::size_t>(browser_grid->width)};
    return PairingCodes{std::move(pairing), std::move(app_code), std::move(browser_code)};
}

SenderApp::SenderApp(GuiState state, PairingCodes codes, ServerError server_error, const Fonts& fonts)
    : state(std::move(state)), codes(std::move(codes)), server_error(std::move(server_error)), fonts(fonts) {}

// The code may have been replaced, by this window or by anyone else holding the service.
void SenderApp::follow_pairing() {
    GuiPairing current = state.pairing();
    // Encoding is skipped on the usual frame, where the generation is unchanged.
    if (current.generation == codes.pairing.generation) return;
    // If encoding fails, codes keeps its old pairing and old generation, so the next frame finds
    // the difference again and retries.
    if (auto rebuilt = build_pairing_codes(std::move(current))) codes = std::move(*rebuilt);
}

void SenderApp::update(Frame& frame) {
    // Asked anew on each frame, because the loop forgets the request afterwards; this keeps the
    // counters moving without input.
    frame.request_repaint_after(STATS_REFRESH);
    follow_pairing();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // The toolkit reads these when the window begins, so they are pushed before Begin. The pops
    // after End must match: one colour and two variables.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::WINDOW_BACKGROUND);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##sender", nullptr, flags);

    add_space(14);
    centred_text("PC Loudnest Sender", palette::HEADING, fonts.heading_28);
    centred_text(showing_browser_code ? "Scan with a phone camera to listen in its browser"
                                      : "Scan the QR code with the iPhone app",
                 palette::SECONDARY);
    add_space(16);
    draw_qr_row();
    add_space(16);
    draw_connection_card();
    add_space(12);
    draw_status_card();
    add_space(12);
    draw_receivers_card();
    add_space(18);

    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
}

void SenderApp::draw_qr_row() {
    const QrModules& code = showing_browser_code ? codes.browser_code : codes.app_code;
    // Laid out in points, painted in toolkit units.
    const float scale = ui_scale();
    // The division turns toolkit units into points: at a scale of 2, 720 units of width reach the
    // geometry as 360 points, of which the square takes at most 320.
    const QrPaintGeometry geometry =
        qr_paint_geometry(ImGui::GetContentRegionAvail().x / scale, static_cast<int>(code.width));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + points(geometry.leading_space));
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const float side = points(geometry.side);
    const float square_side = points(geometry.square);
    // Reserves the square's room in the layout, since the draw list calls below paint without
    // moving the cursor.
    ImGui::Dummy(ImVec2(side, side));

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(corner, ImVec2(corner.x + side, corner.y + side), IM_COL32_WHITE, points(8.0f));
    for (const QrSquare& square : qr_dark_squares(geometry, code.modules, static_cast<int>(code.width))) {
        const ImVec2 top_left(corner.x + points(square.x), corner.y + points(square.y));
        draw->AddRectFilled(top_left, ImVec2(top_left.x + square_side, top_left.y + square_side), IM_COL32_BLACK);
    }
}

// A small button at the right end of the card's title line, so that the window keeps its height.
void SenderApp::draw_code_switch(const Card& card, float line_start) {
    const char* label = showing_browser_code ? "App QR code" : "Browser link";
    // The width is needed before the button exists, to align its right edge. A small button drops
    // the vertical padding but keeps the horizontal one, hence twice the x padding.
    const float width = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
    ImGui::SameLine();
    // With a line start of 20, an inner width of 300 and a button 90 wide, the button begins at
    // 230. If the title already reaches 240, the larger value keeps the two from overlapping.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), line_start + card.inner_width() - width));
    // The QR square is already drawn by now and follows the flag from the next frame, which the
    // loop draws straight after a click.
    if (ImGui::SmallButton(label)) showing_browser_code = !showing_browser_code;
}

void SenderApp::draw_connection_card() {
    Card card;
    // Taken before the title is drawn, because SameLine later leaves the cursor to the right of
    // it.
    const float line_start = ImGui::GetCursorPosX();
    coloured_text("Connection", palette::HEADING);
    draw_code_switch(card, line_start);
    add_space(6);
    coloured_text(address_line(state.local_ip, state.port), palette::SECONDARY);
    coloured_text(audio_format_line(), palette::SECONDARY);
    add_space(8);
    // The text under the code is what the code holds.
    coloured_text(showing_browser_code ? codes.pairing.listen_url : codes.pairing.payload, palette::PAYLOAD,
                  fonts.monospace_12);
}

void SenderApp::draw_status_card() {
    Card card;
    coloured_text("Status", palette::HEADING);
    add_space(8);

    // A stopped server replaces the capture details altogether.
    if (const auto stopped = server_stopped_message(*server_error)) {
        coloured_text(server_stopped_line(*stopped), palette::SERVER_STOPPED);
        return;
    }
    // One snapshot feeds the rest of the card, so state, counters, peak and error come from the
    // same reading. It must pass through apply_external_status before anything is drawn from it.
    AudioSourceStats snapshot = audio_stats_snapshot(*state.stats);
    apply_external_status(snapshot, state.status_file);

    coloured_text(capture_state_line(snapshot.running), snapshot.running ? palette::RUNNING : palette::NOT_RUNNING);
    coloured_text(counters_line(snapshot), palette::SECONDARY);
    // A height of 0 lets the toolkit choose its default, the font size plus vertical padding.
    ImGui::ProgressBar(peak_fraction(snapshot.peak_level), ImVec2(card.inner_width(), 0.0f));
    if (snapshot.last_error) {
        add_space(8);
        coloured_text(*snapshot.last_error, palette::NOT_RUNNING);
    }
}

void SenderApp::draw_receivers_card() {
    Card card;
    const float line_start = ImGui::GetCursorPosX();
    // Fetched once per frame, so the count, the room delay and the rows describe the same moment.
    const ReceiversView receivers = state.receivers();
    coloured_text("Receivers", palette::HEADING);
    draw_new_code_controls(card, line_start);
    add_space(6);
    // Read after the controls have run, so the warning appears in the same frame as the press that
    // asks for confirmation.
    if (confirming_new_code) {
        coloured_text("A new code disconnects every receiver; each pairs again with the new code.",
                      palette::NOT_RUNNING);
    }
    // Stays on display until another new code is confirmed: success clears it, a further failure
    // replaces it, and Cancel leaves it alone.
    if (new_code_error) coloured_text(*new_code_error, palette::SERVER_STOPPED);
    coloured_text(receivers_count_line(receivers.live.size()), palette::SECONDARY);
    if (const auto room = room_delay_line(receivers)) coloured_text(*room, palette::SECONDARY);
    for (const ReceiverView& receiver : receivers.live) coloured_text(receiver_line(receiver), palette::SECONDARY);
    for (const ReceiverView& receiver : receivers.ended) coloured_text(receiver_line(receiver), palette::ENDED);
}

// "New pairing code" at the right of the card's title; once pressed, "Confirm" and "Cancel" in its place.
void SenderApp::draw_new_code_controls(const Card& card, float line_start) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const auto button_width = [&](const char* label) {
        return ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x;
    };
    const float right = line_start + card.inner_width();
    ImGui::SameLine();
    if (!confirming_new_code) {
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - button_width("New pairing code")));
        if (ImGui::SmallButton("New pairing code")) confirming_new_code = true;
        return;
    }
    // The pair is placed as one block: widths of 60 and 50 with a spacing of 8 make 118, so a
    // right edge at 320 puts Confirm at 202.
    const float both = button_width("Confirm") + style.ItemSpacing.x + button_width("Cancel");
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - both));
    ImGui::PushStyleColor(ImGuiCol_Button, palette::CONFIRM_BUTTON);
    // The press is only remembered here and acted on after Cancel is drawn, so both buttons appear
    // in this frame too.
    const bool confirmed = ImGui::SmallButton("Confirm");
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (ImGui::SmallButton("Cancel")) confirming_new_code = false;
    if (!confirmed) return;
    confirming_new_code = false;
    // Runs on the window's thread, so the frame waits for the call to return.
    const Result<void> renewed = state.new_pairing_code();
    new_code_error = renewed ? std::nullopt : std::optional<std::string>(renewed.error().message());
    // Picks up the new code at once instead of at the next update; with an unchanged generation it
    // does nothing.
    follow_pairing();
}

Result<void> run_gui(GuiState gui, ServerError server_error) {
    // Has to outlive run_native, because ScaledLook keeps a reference to it.
    const ViewportSettings viewport = app_viewport({460, 740}, {380, 600});
    // Moves gui and server_error out of this function's parameters, so it can serve one call only,
    // which is what run_native makes. The pairing is read before gui is moved.
    auto create = [&](const Fonts& fonts) -> Result<std::unique_ptr<App>> {
        auto codes = build_pairing_codes(gui.pairing());
        if (!codes) return codes.error();
        return std::unique_ptr<App>(
            std::make_unique<SenderApp>(std::move(gui), std::move(*codes), std::move(server_error), fonts));
    };
    Result<void> ran = run_native("PC Loudnest Sender", viewport, create);
    if (!ran) return Error("failed to run PC Loudnest Sender window: " + ran.error().message());
    return {};
}

}  // namespace loudnest
