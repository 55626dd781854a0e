#pragma once

#include "browser_page.hpp"
#include "pulse_daemon.hpp"

#include "gui/xvfb_display.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// The window of a WebKitGTK browser, driven by classic W3C WebDriver over HTTP.
//
// Console errors: a browser run for automation keeps no console output of its own (its
// session is private, and WebKitGTK writes console messages to stdout only for sessions that
// are not), and WebKitWebDriver has no log or BiDi endpoint. So navigate() puts a collector
// in each page as soon as its document exists (the session does not wait for loads; navigate()
// polls until the page is complete): Content-Security-Policy violations
// ("securitypolicyviolation"), console.error calls, uncaught exceptions and unhandled
// rejections; console_messages() adds the console's other levels. What the engine says
// itself, about the page's policy for one, never reaches the page: it is not seen. What
// comes after the page's first milliseconds is seen (a blocked icon, a
// blocked request, errors from then on); what a page reports in its very first moments (an
// element its HTML names and its policy blocks, an error in its first script) is seen only
// when the collector was in by then, and what a page that went elsewhere by itself had
// collected is lost.
class WebDriverPage : public BrowserPage {
public:
    // Starts a session with the driver on `port`, which starts `browser` with `args`.
    WebDriverPage(std::uint16_t port, const std::string& browser, const std::vector<std::string>& args);

    void navigate(const std::string& url) override;
    boost::json::value evaluate(const std::string& expression) override;
    void click(const std::string& element_id) override;
    void pump(std::chrono::milliseconds duration) override;
    std::vector<std::string> console_errors() override;
    std::vector<std::string> console_messages() override;

    // Ends the session, and with it the browser.
    void end_session();

private:
    // The "value" of the driver's answer; throws with its error and message.
    boost::json::value command(const std::string& method, const std::string& path, const boost::json::value& body);
    boost::json::value execute(const std::string& body);
    // Runs `script`, which takes what the page's collector holds, and keeps that.
    void collect(const char* script);

    std::uint16_t port_;
    std::string session_;
    std::vector<std::string> collected_;
};

// Debian's WebKitGTK (MiniBrowser, started by WebKitWebDriver) in an Xvfb display of its
// own: MiniBrowser has no headless mode and will not start without a display. Its proxy
// sends all but loopback and the private ranges of tests' own network namespaces to a
// closed local port, and WebAudio waits for a gesture.
class WebKit : public Browser {
public:
    explicit WebKit(const std::filesystem::path& dir, const std::vector<std::string>& env = {});
    ~WebKit() override;
    WebKit(const WebKit&) = delete;
    WebKit& operator=(const WebKit&) = delete;

    WebDriverPage* page() override { return page_ ? &*page_ : nullptr; }
    std::string log_text() const override;

    static bool available();

private:
    std::filesystem::path dir_;
    std::optional<test::XvfbDisplay> display_;
    std::optional<Child> driver_;
    std::optional<WebDriverPage> page_;
};

}  // namespace loudnest::e2e
