#pragma once

#include "browser_page.hpp"
#include "json_rpc_socket.hpp"
#include "pulse_daemon.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// The top-level browsing context of a Firefox, driven over WebDriver BiDi. Console errors
// are the log's "error" entries: console.error calls, uncaught exceptions and the
// Content-Security-Policy violations Firefox reports as script errors.
class BidiPage : public BrowserPage {
public:
    // Starts a session on the browser's /session socket and takes its first context.
    explicit BidiPage(std::uint16_t port);

    void navigate(const std::string& url) override;
    boost::json::value evaluate(const std::string& expression) override;
    void click(const std::string& element_id) override;
    void pump(std::chrono::milliseconds duration) override;
    std::vector<std::string> console_errors() override;
    std::vector<std::string> console_messages() override;

    // Ends the browser as a user closing its last window would (browser.close).
    void close_browser();

private:
    boost::json::value call(const std::string& method, boost::json::object params);

    // Errors only, or every level.
    std::vector<std::string> console_lines(bool errors_only);

    JsonRpcSocket socket_;
    std::string context_;
};

// Debian's Firefox ESR, headless, with a fresh profile in `dir` whose preferences turn off
// every call to the internet (and send what is left, but loopback and the private ranges of
// tests' own network namespaces, to a closed port on 127.0.0.1), keep autoplay blocked until
// a gesture, and play through PulseAudio.
class Firefox : public Browser {
public:
    explicit Firefox(const std::filesystem::path& dir, const std::vector<std::string>& env = {});
    ~Firefox() override;
    Firefox(const Firefox&) = delete;
    Firefox& operator=(const Firefox&) = delete;

    BidiPage* page() override { return page_ ? &*page_ : nullptr; }
    std::string log_text() const override;

    static bool available();

private:
    std::filesystem::path dir_;
    std::optional<Child> browser_;
    std::optional<BidiPage> page_;
};

}  // namespace loudnest::e2e
