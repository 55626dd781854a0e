#include "app/startup.hpp"

#include "audio/command_source.hpp"
#include "audio/helper_discovery.hpp"
#include "audio/sources.hpp"
#include "service/fan_out.hpp"
#include "service/pairing.hpp"
#include "service/qr_code.hpp"
#include "service/test_tone.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace asio = boost::asio;

namespace loudnest {

Result<PreparedApp> prepare_app(Config config, asio::io_context& runtime) {
    auto token = generate_token();
    if (!token) return token.error();
    std::string local_ip = pick_lan_address();
    std::string payload = format_payload(local_ip, config.port, *token);

    auto qr_svg = render_qr_svg(payload);
    if (!qr_svg) return qr_svg.error();
    std::string listen_url = format_listen_url(local_ip, config.port, *token);
    auto listen_qr_svg = render_qr_svg(listen_url);
    if (!listen_qr_svg) return listen_qr_svg.error();

    StatsHandle stats = make_stats();
    auto test_tone = std::make_shared<std::atomic<bool>>(false);

    const asio::any_io_executor executor = runtime.get_executor();
    auto source = [&]() -> Result<StartedSource> {
        if (config.capture_command) return spawn_command_source(*config.capture_command, stats, executor);
        if (config.input != InputMode::Auto) return spawn_audio_source(config.input, stats, executor);
        auto helper = default_capture_command();
        if (!helper) return helper.error();
        return spawn_command_source(*helper, stats, executor);
    }();
    if (!source) return source.error();

    auto audio_tx = BroadcastRing::create();
    asio::co_spawn(executor, fan_out_audio(std::move(source->rx), audio_tx), asio::detached);
    asio::co_spawn(executor, run_test_tone_source(audio_tx, test_tone), asio::detached);

    auto app = std::make_shared<const AppState>(AppState{
        .token = std::move(*token),
        .payload = payload,
        .qr_svg = std::move(*qr_svg),
        .listen_url = listen_url,
        .listen_qr_svg = std::move(*listen_qr_svg),
        .audio_tx = audio_tx,
        .stats = stats,
        .status_file = config.status_file,
        .test_tone = test_tone,
    });

    auto listener = bind_listener(executor, config.port);
    if (!listener) return listener.error();

    return PreparedApp{
        .server = ServerRuntime{std::move(*listener), std::move(app)},
        .gui = GuiState{std::move(payload), std::move(config.status_file), stats, config.port, std::move(local_ip),
                        std::move(listen_url)},
        .source = std::move(source->handle),
    };
}

}  // namespace loudnest
