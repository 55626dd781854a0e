#pragma once

#include "core/server_error.hpp"
#include "core/startup.hpp"
#include "gui/fonts.hpp"
#include "gui/native_window.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loudnest {

// The sender window: the pairing QR code, how to reach the service, the stream
// format and live capture statistics. It reads copies and never writes shared state.
class SenderApp final : public App {
public:
    SenderApp(GuiState state, std::vector<std::uint8_t> qr_modules, std::size_t qr_width, ServerError server_error,
              const Fonts& fonts);

    void update(Frame& frame) override;

private:
    void draw_qr_row();
    void draw_connection_card();
    void draw_status_card();

    GuiState state;
    std::vector<std::uint8_t> qr_modules;  // built once from the payload
    std::size_t qr_width;
    ServerError server_error;
    Fonts fonts;
};

}  // namespace loudnest
