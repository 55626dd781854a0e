/*
 * Turns the command line into a running sender and its outcome into the exit status. run() parses
 * the arguments, starts the runtime and has prepare_app() build the server, the window state and
 * the audio source on it. One of two serve functions then blocks the main thread while the server
 * runs on the runtime's workers. Both stop the audio source before they return, and only after
 * that does run() destroy the runtime.
 */
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "app/startup_error_text.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/server_error.hpp"
#include "gui/windows.hpp"
#include "service/pairing/qr_code.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <optional>
#include <system_error>

namespace asio = boost::asio;
using namespace loudnest;

namespace {

int fail(const Error& error) {
    log_line("Error: " + error.report());
    return 1;
}

void print_ready_lines(const GuiState& gui) {
    std::cout << "PC Loudnest Sender is ready\n"
              << "Local service: http://" << gui.local_ip << ':' << gui.port << '\n'
              << "Payload: " << gui.pairing().payload << '\n'
              << std::flush;
}

// Without a window the terminal is the only screen a person pairs from; the web page
// shows the code to the computer itself only. A phone without the app opens the link.
void print_terminal_qr(const GuiState& gui) {
    if (!::isatty(STDOUT_FILENO)) return;
    // Read once, so the code and the link below come from the same pairing even if it is renewed
    // meanwhile.
    const GuiPairing pairing = gui.pairing();
    if (auto grid = encode_qr(pairing.payload)) std::cout << '\n' << render_qr_terminal(*grid);
    std::cout << "Listen in a browser: " << pairing.listen_url << '\n' << std::flush;
}

// run_gui() holds this thread until it returns, and its result decides the exit status. The error
// slot is shared because the server task may end after the window has gone.
int serve_in_window(Runtime& runtime, PreparedApp prepared) {
    auto server_error = std::make_shared<ServerErrorSlot>();
    asio::co_spawn(runtime.context(), serve_server(std::move(prepared.server)),
                   [server_error](std::exception_ptr failure, Result<void> result) {
                       // The exception is tested first: after one, Asio passes a
                       // default-constructed result, which would read as success.
                       std::string message = failure ? "service task failed" : result ? "" : result.error().message();
                       if (message.empty()) return;
                       std::lock_guard lock(server_error->mutex);
                       server_error->message = std::move(message);
                   });
    Result<void> closed = run_gui(std::move(prepared.gui), server_error);
    prepared.source.stop_and_join();
    return closed ? 0 : fail(closed.error());
}

int serve_headless(Runtime& runtime, PreparedApp prepared) {
    std::promise<Result<void>> ended;
    asio::co_spawn(runtime.context(), serve_server(std::move(prepared.server)),
                   [&ended](std::exception_ptr failure, Result<void> result) {
                       ended.set_value(failure ? Result<void>(Error("service task failed")) : std::move(result));
                   });
    // Blocks until the server task has ended, by error, exception or normal return.
    Result<void> result = ended.get_future().get();
    prepared.source.stop_and_join();
    return result ? 0 : fail(result.error());
}

int run(int argc, char** argv) {
    // Skips the program name; with argc of 0 the range is empty instead of starting past its end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_args(args);
    if (!parsed) return fail(parsed.error());
    if (std::holds_alternative<HelpRequested>(*parsed)) {
        std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), stdout);
        return 0;
    }
    Config config = std::get<Config>(std::move(*parsed));
    // Both values are copied now because config is moved into prepare_app(), and the error path
    // still needs them.
    const bool gui = config.gui;
    const std::uint16_t port = config.port;

    // Optional, so that the runtime can be destroyed at a chosen point rather than at the end of
    // the scope.
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::system_error& e) {
        return fail(Error("failed to start async runtime", os_error_text(e.code().value())));
    }

    auto prepared = prepare_app(std::move(config), runtime->context());
    if (!prepared) {
        if (!gui) return fail(prepared.error());
        // Nothing runs behind the error window: the tasks spawned before the failure go now.
        runtime.reset();
        Result<void> shown = run_error_gui(startup_error_text(port, prepared.error()));
        return shown ? 0 : fail(shown.error());
    }

    print_ready_lines(prepared->gui);
    if (!gui) print_terminal_qr(prepared->gui);
    const int status =
        gui ? serve_in_window(*runtime, std::move(*prepared)) : serve_headless(*runtime, std::move(*prepared));
    runtime.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that vanishes mid-write must cost an error code, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    return run(argc, argv);
}
