#pragma once

#include "pulse_daemon.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// One page of a browser, driven over the DevTools protocol. Every event the page
// sends is kept in arrival order.
class DevToolsPage {
public:
    DevToolsPage(std::uint16_t port, const std::string& path);
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;

    // The command's result; throws on a protocol error, a closed socket or a timeout.
    boost::json::value call(const std::string& method, boost::json::object params = {},
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The value of a JavaScript expression (promises awaited), returned by value.
    boost::json::value evaluate(const std::string& expression);
    // Loads `url` and waits for its load event.
    void navigate(const std::string& url);
    // A real left click at the centre of the element with this id.
    void click(const std::string& element_id);
    // Evaluates `expression` until it is true or the time runs out.
    bool wait_for(const std::string& expression, std::chrono::milliseconds limit);
    // Reads events for a while.
    void pump(std::chrono::milliseconds duration);

    const std::vector<boost::json::object>& events() const { return events_; }

private:
    bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    void start_read();

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    bool closed_ = false;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, boost::json::object> replies_;
    std::vector<boost::json::object> events_;
};

// Debian's headless Chromium with a fresh profile in `dir`. Its audio goes to the
// PulseAudio daemon the environment names (see PulseDaemon); `env` adds to that
// environment ("PULSE_SINK=...", "PULSE_LATENCY_MSEC=...").
class Chromium {
public:
    explicit Chromium(const std::filesystem::path& dir, const std::vector<std::string>& env = {});
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // The first page's DevTools session, or nothing when the browser did not come up.
    std::optional<DevToolsPage>& page() { return page_; }
    std::string log_text() const;
    pid_t pid() const { return browser_->pid(); }

    static bool available();

private:
    std::filesystem::path dir_;
    std::optional<Child> browser_;
    std::optional<DevToolsPage> page_;
};

}  // namespace loudnest::e2e
