#pragma once

#include "core/server_error.hpp"
#include "gui/fonts.hpp"
#include "gui/gui_state.hpp"
#include "gui/native_window.hpp"
#include "gui/widgets.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loudnest {

// A QR symbol's modules, row by row (dark = 1), and its modules per side.
struct QrModules {
    std::vector<std::uint8_t> modules;
    std::size_t width = 0;
};

// The sender window: the pairing QR code, how to reach the service, the stream
// format and live capture statistics. It reads copies and never writes shared state.
// One button switches the code, and the text under it, between the app's payload and
// the browser link.
class SenderApp final : public App {
public:
    SenderApp(GuiState state, QrModules app_code, QrModules browser_code, ServerError server_error,
              const Fonts& fonts);

    void update(Frame& frame) override;

private:
    void draw_qr_row();
    void draw_code_switch(const Card& card, float line_start);
    void draw_connection_card();
    void draw_status_card();

    GuiState state;
    QrModules app_code;      // built once from the payload
    QrModules browser_code;  // built once from the browser link
    bool showing_browser_code = false;
    ServerError server_error;
    const Fonts& fonts;  // the frame loop's, rebuilt in place when the screen's scale changes
};

}  // namespace loudnest
