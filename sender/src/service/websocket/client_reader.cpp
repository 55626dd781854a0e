#include "service/websocket/client_reader.hpp"

#include "service/support/awaitable_result.hpp"

#include <boost/beast/core/flat_buffer.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace loudnest {
namespace {

// Frames seen in the current one-second window.
class FrameBudget {
public:
    // False once the window holds more than its share.
    bool take() {
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start_ >= std::chrono::seconds(1)) {
            window_start_ = now;
            frames_ = 0;
        }
        return ++frames_ <= CLIENT_FRAMES_PER_SECOND;
    }

private:
    std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
    int frames_ = 0;
};

}  // namespace

boost::asio::awaitable<void> read_client(ClientStream& ws, ControlOutbox& outbox, ReceiverRecord& record,
                                         std::function<void(std::string_view)> on_text) {
    FrameBudget budget;
    bool flooded = false;
    const auto within_limits = [&] {
        if (!flooded && (!budget.take() || outbox.waiting_bytes() > OUTBOX_LIMIT)) {
            flooded = true;
            record.set_end_reason(EndReason::Flood);
            // Ends the read in progress, and the writes through the writer's duplicate.
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws).shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        }
        return !flooded;
    };
    // Pings and Closes never come out of async_read: they are counted here.
    ws.control_callback([&](websocket::frame_type, beast::string_view) { within_limits(); });
    struct Unhook {
        ClientStream& ws;
        ~Unhook() { ws.control_callback(); }
    } unhook{ws};
    ws.read_message_max(CLIENT_MESSAGE_LIMIT);

    beast::flat_buffer buffer;
    for (;;) {
        auto [error, size] = co_await ws.async_read(buffer, as_result);
        if (error || !within_limits()) break;
        if (ws.got_text()) on_text(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
        buffer.consume(buffer.size());
    }
    record.set_end_reason(EndReason::PeerClosed);  // unless flooding or another reason came first
}

}  // namespace loudnest
