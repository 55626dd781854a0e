/*
 * Builds what the sender needs before it serves. Audio flows from the chosen source through the
 * fan-out task into one broadcast ring, which the test tone task also receives. The ring, the
 * pairing and the statistics handle go into one AppState that the server and the window callbacks
 * share. Each step that can fail returns its error at once, so later steps can rely on the earlier
 * ones.
 */
#include "app/startup.hpp"

#include "audio/command_source.hpp"
#include "audio/helper_discovery.hpp"
#include "audio/sources.hpp"
#include "service/broadcast/fan_out.hpp"
#include "service/broadcast/test_tone.hpp"
#include "service/pairing/current_pairing.hpp"
#include "service/pairing/pairing.hpp"
#include "service/server/new_pairing_code.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <iostream>

namespace asio = boost::asio;

namespace loudnest {
namespace {

// A configured delay wins outright and the maximum is then ignored; otherwise the delay is
// automatic within limits.
std::shared_ptr<RoomDelay> room_delay_for(const Config& config) {
    if (config.listen_delay) return RoomDelay::fixed(*config.listen_delay);
    const auto ms = [](std::chrono::milliseconds delay) { return static_cast<double>(delay.count()); };
    const double ceiling = ms(config.listen_delay_max);
    // The default is capped by the ceiling: with a maximum of 100 ms and a larger default, the
    // third limit becomes 100 as well.
    return RoomDelay::automatic(
        RoomDelayLimits{ms(AUTO_LISTEN_DELAY_FLOOR), ceiling, std::min(ms(DEFAULT_LISTEN_DELAY), ceiling)});
}

}  // namespace

// When binding the listener fails, the two tasks spawned before it are still on `runtime`, so the
// caller has to tear that down.
Result<PreparedApp> prepare_app(Config config, asio::io_context& runtime) {
    std::string local_ip = pick_lan_address();
    auto first_pairing = make_pairing(0, local_ip, config.port);
    if (!first_pairing) return first_pairing.error();
    auto pairing = std::make_shared<CurrentPairing>(std::move(*first_pairing), local_ip, config.port);

    StatsHandle stats = make_stats();
    auto test_tone = std::make_shared<std::atomic<bool>>(false);

    // The option is in kbit/s and the encoder is given bit/s: 510 becomes 510000.
    auto encoder = OpusRoomEncoder::create(config.listen_bitrate_kbps * 1000);
    if (!encoder) return std::move(encoder).error().context("failed to prepare Opus for browser listeners");

    const asio::any_io_executor executor = runtime.get_executor();
    // An explicit capture command beats the input mode, and the helper is looked up only for Auto.
    // Just that last path sets the helper's input latency.
    auto source = [&]() -> Result<StartedSource> {
        if (config.capture_command) return spawn_command_source(*config.capture_command, stats, executor);
        if (config.input != InputMode::Auto) return spawn_audio_source(config.input, stats, executor);
        auto helper = default_capture_command();
        if (!helper) return helper.error();
        auto started = spawn_command_source(*helper, stats, executor);
        if (started) started->input_latency = CAPTURE_HELPER_INPUT_LATENCY;
        return started;
    }();
    if (!source) return source.error();

    // Chunks are stamped with the moment their first frame was played: a chunk is handed on
    // once its last frame came in, after the input's own buffering.
    auto audio_tx =
        BroadcastRing::create(BROADCAST_CAPACITY, std::move(*encoder), CHUNK_DURATION + source->input_latency);
    // Only the receiving end is moved out here; the handle stays in `source` until the return
    // below.
    asio::co_spawn(executor, fan_out_audio(std::move(source->rx), audio_tx), asio::detached);
    asio::co_spawn(executor, run_test_tone_source(audio_tx, test_tone), asio::detached);

    auto app = std::make_shared<const AppState>(AppState{
        .pairing = pairing,
        .receivers = std::make_shared<ReceiverRegistry>(),
        .audio_tx = audio_tx,
        .stats = stats,
        .status_file = config.status_file,
        .test_tone = test_tone,
        .room_delay = room_delay_for(config),
    });

    // Binding here makes a port that cannot be bound a start-up error, before anything is
    // announced as ready.
    auto listener = bind_listener(executor, config.port);
    if (!listener) return listener.error();

    // The callbacks hold shared pointers, so the state lives as long as the window may call them.
    // The status path and the address are moved only now, after the shared state and the pairing
    // were given theirs.
    GuiState gui{
        .pairing =
            [pairing] {
                // Looked up on each call, so a renewed code shows up without rebuilding the window
                // state.
                const auto current = pairing->get();
                return GuiPairing{current->generation, current->payload, current->listen_url};
            },
        .new_pairing_code = [app]() -> Result<void> {
            auto renewed = new_pairing_code(*app);
            if (!renewed) return renewed.error();
            std::cout << "New pairing code\nPayload: " << (*renewed)->payload << '\n' << std::flush;
            return {};
        },
        .receivers =
            [app] {
                ReceiversView view = app->receivers->snapshot(app->audio_tx->sent_count(), ENDED_RECEIVERS_SHOWN);
                view.room = app->room_delay->view();
                return view;
            },
        .status_file = std::move(config.status_file),
        .stats = stats,
        .port = config.port,
        .local_ip = std::move(local_ip),
    };
    return PreparedApp{
        .server = ServerRuntime{std::move(*listener), std::move(app)},
        .gui = std::move(gui),
        .source = std::move(source->handle),
    };
}

}  // namespace loudnest
