/*
 * Starts the helper as a child process for end-to-end tests and observes it from outside: through
 * its log, its status file, /proc and the sender's health page. The constructor lends its settings
 * to the child through the test's own environment and then puts that back; the destructor stops
 * the child before it hunts for leftover senders. Waiting is built on eventually(), which polls a
 * condition.
 */
#include "app_launcher.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/stale_senders.hpp"
#include "launcher/status_file.hpp"
#include "support/health_probe.hpp"

namespace fs = std::filesystem;

namespace loudnest::e2e {

namespace {

// Streamed through operator<<, which turns a failed read (a process ending meanwhile) into a
// stream state instead of an exception.
std::string read_text(const fs::path& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

fs::path built_helper() { return fs::canonical(fs::path(LOUDNEST_BIN_DIR) / "loudnest-macos-capture"); }
fs::path built_sender() { return fs::canonical(fs::path(LOUDNEST_BIN_DIR) / "loudnest-sender"); }

AppLauncher::AppLauncher(std::uint16_t port, std::map<std::string, std::string> environment,
                         std::vector<std::string> argv, fs::path sender)
    : port_(port), sender_(std::move(sender)) {
    // Port, process and object address together keep the logs apart when two launchers run on the
    // same port at once.
    log_ =
        fs::path(::getenv("XDG_RUNTIME_DIR")) / ("launcher-" + std::to_string(port) + "-" + std::to_string(::getpid()) +
                                                 "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
    // The child takes this process's environment as it is at the start.
    environment.emplace("LOUDNEST_PORT", std::to_string(port));
    // An empty optional marks a variable that was not set, so that it is removed afterwards rather
    // than left as an empty string.
    std::map<std::string, std::optional<std::string>> previous;
    for (const auto& [name, value] : environment) {
        const char* old = ::getenv(name.c_str());
        previous[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Must stand between the two loops: earlier the child would miss the settings, later it would
    // get the old values.
    child_.emplace(argv, log_);
    for (const auto& [name, value] : previous) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

AppLauncher::~AppLauncher() {
    child_->stop(SIGTERM);
    // Senders a failed launcher left behind are the test's to end.
    for (const pid_t pid : senders()) ::kill(pid, SIGKILL);
    // SIGKILL does not wait for the process to go, so the port could still be held when the next
    // test starts.
    eventually([&] { return senders().empty(); }, std::chrono::seconds(10));
}

std::string AppLauncher::log_text() const { return read_text(log_); }

fs::path AppLauncher::status_file() const {
    return fs::path(::getenv("XDG_RUNTIME_DIR")) / helper::status_file_name(std::to_string(port_));
}

std::string AppLauncher::status_text() const { return read_text(status_file()); }

std::vector<pid_t> AppLauncher::senders() const { return helper::find_senders(sender_, std::to_string(port_)); }

std::optional<boost::json::object> wait_for_health(std::uint16_t port,
                                                   const std::function<bool(const boost::json::object&)>& done,
                                                   std::chrono::milliseconds limit) {
    std::optional<boost::json::object> found;
    eventually(
        [&] {
            // An exception thrown by `done`, such as for a key the document lacks, also counts as
            // not yet and is tried again.
            try {
                auto doc = test::health(port);
                if (!done(doc)) return false;
                found = std::move(doc);
                return true;
            } catch (const std::exception&) {
                return false;  // not listening yet
            }
        },
        limit);
    return found;
}

std::vector<std::string> process_arguments(pid_t pid) {
    const std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    std::stringstream stream(text);
    // Each argument in cmdline ends with a NUL, so "a\0b\0" gives two words and no empty third. A
    // process that is gone gives an empty list.
    for (std::string word; std::getline(stream, word, '\0');) words.push_back(word);
    return words;
}

bool process_alive(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The line reads like "State: Z (zombie)"; a capital Z appears in it for no other state.
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
    }
    return false;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so a limit of zero still gets one try, and a condition met
        // during the last sleep counts.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace loudnest::e2e
