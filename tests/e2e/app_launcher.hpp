#pragma once

#include <sys/types.h>

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pulse_daemon.hpp"

namespace loudnest::e2e {

// The built helper and sender, symbolic links resolved.
std::filesystem::path built_helper();
std::filesystem::path built_sender();

// `loudnest-macos-capture --app` (or `argv`) started by a test, with these environment settings
// added; its standard error goes to a log. When released it is ended with SIGTERM, which ends its
// sender too, and any sender still running from `sender` on its port is killed by PID.
class AppLauncher {
public:
    AppLauncher(std::uint16_t port, std::map<std::string, std::string> environment = {},
                std::vector<std::string> argv = {built_helper().string(), "--app"},
                std::filesystem::path sender = built_sender());
    ~AppLauncher();

    pid_t pid() const { return child_->pid(); }
    std::uint16_t port() const { return port_; }
    // Its exit status (128 + signal), or nothing when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds limit) { return child_->wait(limit); }
    void stop(int sig) { child_->stop(sig); }
    std::string log_text() const;
    // The status file it shares with its sender: in the test's runtime directory.
    std::filesystem::path status_file() const;
    std::string status_text() const;
    // The senders of its port, from its sender's file (there should be one, or none).
    std::vector<pid_t> senders() const;

private:
    std::uint16_t port_;
    std::filesystem::path sender_;
    std::filesystem::path log_;
    std::optional<Child> child_;
};

// /health of the sender on `port` once `done` holds, polled for at most `limit` while the sender
// may not listen yet; nothing when it never did.
std::optional<boost::json::object> wait_for_health(std::uint16_t port,
                                                   const std::function<bool(const boost::json::object&)>& done,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// The process's arguments, argv[0] first.
std::vector<std::string> process_arguments(pid_t pid);
// Whether a process of that number exists (a zombie counts as gone).
bool process_alive(pid_t pid);

// Polls for at most `limit` until `done` holds; whether it did.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace loudnest::e2e
