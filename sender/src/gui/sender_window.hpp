#pragma once

#include "core/server_error.hpp"
#include "gui/fonts.hpp"
#include "gui/gui_state.hpp"
#include "gui/native_window.hpp"
#include "gui/widgets.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loudnest {

// A QR symbol's modules, row by row (dark = 1), and its modules per side.
struct QrModules {
    std::vector<std::uint8_t> modules;
    std::size_t width = 0;
};

// The pairing's two codes, built from its payload and its browser link.
struct PairingCodes {
    GuiPairing pairing;
    QrModules app_code;
    QrModules browser_code;
};

Result<PairingCodes> build_pairing_codes(GuiPairing pairing);

// The sender window: the pairing QR code, how to reach the service, the stream
// format, live capture statistics and the receivers. It reads copies; its one action
// on the service is asking for a new pairing code, after a confirmation.
// One button switches the code, and the text under it, between the app's payload and
// the browser link.
class SenderApp final : public App {
public:
    SenderApp(GuiState state, PairingCodes codes, ServerError server_error, const Fonts& fonts);

    void update(Frame& frame) override;

private:
    void follow_pairing();
    void draw_qr_row();
    void draw_code_switch(const Card& card, float line_start);
    void draw_connection_card();
    void draw_status_card();
    void draw_receivers_card();
    void draw_new_code_controls(const Card& card, float line_start);

    GuiState state;
    PairingCodes codes;  // rebuilt when the pairing changes
    bool showing_browser_code = false;
    bool confirming_new_code = false;
    std::optional<std::string> new_code_error;
    ServerError server_error;
    const Fonts& fonts;  // the frame loop's, rebuilt in place when the screen's scale changes
};

}  // namespace loudnest
