#pragma once

#include "browser_page.hpp"
#include "json_rpc_socket.hpp"
#include "pulse_daemon.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// One page of a browser, driven over the DevTools protocol. Every event the page
// sends is kept in arrival order. Console errors are the console's "error" calls, uncaught
// exceptions and the browser log's errors (policy violations and failed loads among them).
class DevToolsPage : public BrowserPage {
public:
    DevToolsPage(std::uint16_t port, const std::string& path);

    // The command's result; throws on a protocol error, a closed socket or a timeout.
    boost::json::value call(const std::string& method, boost::json::object params = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    boost::json::value evaluate(const std::string& expression) override;
    void navigate(const std::string& url) override;
    void click(const std::string& element_id) override;
    void pump(std::chrono::milliseconds duration) override;
    std::vector<std::string> console_errors() override;
    std::vector<std::string> console_messages() override;

    const std::vector<boost::json::object>& events() const { return socket_.events(); }

private:
    // Errors only, or every level.
    std::vector<std::string> console_lines(bool errors_only);

    JsonRpcSocket socket_;
};

// Debian's headless Chromium with a fresh profile in `dir`. Its audio goes to the
// PulseAudio daemon the environment names (see PulseDaemon); `env` adds to that
// environment ("PULSE_SINK=...", "PULSE_LATENCY_MSEC=...").
class Chromium : public Browser {
public:
    explicit Chromium(const std::filesystem::path& dir, const std::vector<std::string>& env = {});
    ~Chromium() override;
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // The first page's DevTools session, or nullptr when the browser did not come up.
    DevToolsPage* page() override { return page_ ? &*page_ : nullptr; }
    std::string log_text() const override;
    pid_t pid() const { return browser_->pid(); }

    static bool available();

private:
    std::filesystem::path dir_;
    std::optional<Child> browser_;
    std::optional<DevToolsPage> page_;
};

}  // namespace loudnest::e2e
