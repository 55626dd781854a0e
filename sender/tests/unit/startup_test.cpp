/*
 * Starts the sender with configurations that must fail, and checks that `prepare_app` returns the
 * expected error and leaves no descriptor, thread or child process behind. A census read from
 * /proc is taken before the `Runtime` is built and again after it is destroyed, and the two must
 * be equal. The table covers captures that cannot start and a port that is taken once a source
 * runs. The held port, the unusable helper file and the environment variable live around the whole
 * loop.
 */
#include "app/startup.hpp"

#include "app/runtime.hpp"
#include "app/startup_error_text.hpp"
#include "audio/helper_discovery.hpp"
#include "support/sender_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace loudnest {
namespace {

// What the process holds that a start-up could leave behind.
struct Census {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    // Process ids as the kernel prints them, joined over the threads; compared as text only.
    std::string children;

    bool operator==(const Census&) const = default;
};

// Listing /proc/self/fd opens a descriptor that is counted too. Both censuses include it, so the
// comparison still holds.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

Census take_census() {
    Census census{entries("/proc/self/fd"), entries("/proc/self/task"), {}};
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // The kernel lists children under the thread that created them, so reading only the main
        // thread's file would miss a child spawned elsewhere.
        std::ifstream in(task.path() / "children");
        census.children += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return census;
}

std::ostream& operator<<(std::ostream& out, const Census& c) {
    return out << c.descriptors << " descriptors, " << c.threads << " threads, children [" << c.children << "]";
}

// A port that another socket holds, bound as the sender binds its own.
struct HeldPort {
    HeldPort() : acceptor(io) {
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), test::free_port());
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        acceptor.listen();
        port = endpoint.port();
    }
    // Declared before `acceptor`, which is constructed from it and must be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
};

// Sets an environment variable for one scope.
struct ScopedEnv {
    // setenv copies the value, so a temporary will do, but `name` is kept as a pointer for the
    // destructor and must outlive this object.
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    const char* name_;
};

struct FailingStart {
    const char* step;
    std::function<void(Config&)> set_up;
    std::string error;  // the one-line error, or how it begins when it ends in "..."
    ErrorKind kind;
};

TEST(StartupTest, EachFailingStepEndsStartUpWithItsErrorAndUndoesTheStepsBefore) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("loudnest-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string not_a_program = (dir / "not-a-program").string();
    std::ofstream(not_a_program) << "plain text\n";
    // Without an execute bit the file exists but cannot be run, not even by root.
    fs::permissions(not_a_program, fs::perms::owner_read | fs::perms::owner_write);
    HeldPort held;
    const std::string bind_error =
        "failed to bind 0.0.0.0:" + std::to_string(held.port) + ": Address already in use (os error 98)";

    const std::vector<FailingStart> cases = {
        {"empty capture command", [](Config& c) { c.capture_command.emplace(); }, "capture command is empty",
         ErrorKind::Other},
        {"capture command that cannot start",
         [](Config& c) { c.capture_command = {{"/nonexistent/loudnest-program"}}; },
         "failed to spawn capture command: /nonexistent/loudnest-program...", ErrorKind::Other},
        {"capture helper that cannot start", [](Config& c) { c.input = InputMode::Auto; },
         "failed to spawn capture command: " + not_a_program + "...", ErrorKind::Other},
        {"port taken, mock source running", [&](Config& c) { c.port = held.port; }, bind_error, ErrorKind::BindFailed},
        {"port taken, stdin source running",
         [&](Config& c) {
             c.input = InputMode::Stdin;
             c.port = held.port;
         },
         bind_error, ErrorKind::BindFailed},
        {"port taken, capture command running",
         [&](Config& c) {
             // `exec` makes the shell become the sleep, so there is one child and no grandchild.
             // Thirty seconds is long enough for a leftover child to show in the second census.
             c.capture_command = {{"sh", "-c", "exec sleep 30"}};
             c.port = held.port;
         },
         bind_error, ErrorKind::BindFailed},
    };
    const ScopedEnv helper(CAPTURE_HELPER_ENV, not_a_program);
    // ThreadSanitizer starts a thread of its own with the process's first thread: let
    // that happen before any count is taken.
    std::thread([] {}).join();
    for (const FailingStart& c : cases) {
        SCOPED_TRACE(c.step);
        Config config;
        // A mock source and a free port are a working base, so the failure comes from what
        // `set_up` changes.
        config.input = InputMode::Mock;
        config.port = test::free_port();
        c.set_up(config);
        const Census before = take_census();
        std::optional<Error> error;
        {
            // The scope ends before the second census: `prepared` is destroyed first, then the
            // runtime. The error is copied out because it is checked afterwards.
            Runtime runtime;
            auto prepared = prepare_app(std::move(config), runtime.context());
            ASSERT_FALSE(prepared);
            error = prepared.error();
        }
        EXPECT_EQ(take_census(), before);

        const std::string text = error->one_line();
        if (c.error.ends_with("...")) {
            // The last three characters are the dots themselves; the system's own reason follows
            // that prefix and is not compared.
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << text;
        } else {
            EXPECT_EQ(text, c.error);
        }
        EXPECT_EQ(error->kind(), c.kind);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace loudnest
