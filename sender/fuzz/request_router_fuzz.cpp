// Raw bytes in, router out: whatever arrives on the socket must parse or be refused,
// and whatever parses must be answered without crashing or corrupting state.
#include "service/server/router.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>

namespace http = boost::beast::http;
using namespace loudnest;

namespace {

struct Fixture {
    boost::asio::io_context io;
    AppState state{
        .pairing = std::make_shared<CurrentPairing>(
            Pairing{
                .generation = 0,
                .token = "aBcDeFgHiJkLmNoPqRsTuVwX",
                .payload =
                    "loudnest://connect?host=127.0.0.1&port=48100&token=aBcDeFgHiJkLmNoPqRsTuVwX&codec=pcm_f32le&sampleRate=48000&channels=2",
                .qr_svg = "<svg/>",
                .listen_url = "http://127.0.0.1:48100/listen#token=aBcDeFgHiJkLmNoPqRsTuVwX",
                .listen_qr_svg = "<svg/>",
            },
            "127.0.0.1", 48100),
        .receivers = std::make_shared<ReceiverRegistry>(),
        .audio_tx = BroadcastRing::create(),
        .stats = make_stats(),
        .status_file = std::nullopt,
        .test_tone = std::make_shared<std::atomic<bool>>(false),
    };
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the whole process, so whatever routing changes in the
    // state is still there for later inputs.
    static Fixture fixture;
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(16 * 1024);
    // Without eager mode the parser stops after the header, and the body bytes in the same buffer
    // would stay unparsed.
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;
    if (!parser.is_done()) {
        // The buffer is the whole stream, so an unfinished message is told that the end has come.
        // One cut short inside its body then reports an error and is dropped.
        parser.put_eof(ec);
        if (ec) return 0;
    }
    const HttpRequest request = parser.release();
    // The same request is routed as a loopback client and then as a remote one, against the same
    // state, so the second pass sees what the first left behind.
    for (bool loopback : {true, false}) {
        RouteOutcome outcome = route_request(request, fixture.state, {loopback, fixture.io.get_executor()});
        if (auto* response = std::get_if<HttpResponse>(&outcome)) {
            const unsigned status = response->result_int();
            // Only outcomes that hold a plain response have a status to check: 200 and 599 pass,
            // 199 and 600 trap.
            if (status < 200 || status >= 600) __builtin_trap();
        }
    }
    return 0;
}
