/*
 * Runs a headless Chromium and drives its first page over a DevTools WebSocket. The Chromium
 * constructor starts the process, reads the port from the profile, asks that port for the page's
 * socket path and switches on the event domains. Commands then go through `DevToolsPage::call()`,
 * while events pile up in the socket's list; `navigate()` and the console methods work by scanning
 * that list. A browser that fails to come up leaves `page_` empty, and the log then tells why.
 */
#include "chromium.hpp"

#include "lifetime/removal.hpp"

#include "support/http_client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace loudnest::e2e {

DevToolsPage::DevToolsPage(std::uint16_t port, const std::string& path) : socket_(port, path) {}

json::value DevToolsPage::call(const std::string& method, json::object params, std::chrono::milliseconds limit) {
    return socket_.call(method, std::move(params), limit);
}

json::value DevToolsPage::evaluate(const std::string& expression) {
    // A promise is waited for and its outcome returned, and the result comes as plain JSON instead
    // of a handle to an object in the page.
    json::value result =
        call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (const auto* thrown = result.as_object().if_contains("exceptionDetails")) {
        throw std::runtime_error("script failed: " + expression + ": " + json::serialize(*thrown));
    }
    const json::object& remote = result.at("result").as_object();
    // `undefined` comes without a "value" and so reads as null.
    if (const auto* value = remote.if_contains("value")) return *value;
    return nullptr;
}

void DevToolsPage::navigate(const std::string& url) {
    // Counted before the command is sent: load events of earlier pages are skipped, but one that
    // arrives while the call waits for its reply is still seen. With 7 events kept so far, the
    // search starts at index 7.
    const std::size_t seen = events().size();
    call("Page.navigate", {{"url", url}});
    const auto loaded = [&] {
        for (std::size_t i = seen; i < events().size(); ++i) {
            if (events()[i].at("method") == "Page.loadEventFired") return true;
        }
        return false;
    };
    if (!socket_.run_until(loaded, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
        throw std::runtime_error("page did not load: " + url);
    }
}

void DevToolsPage::click(const std::string& element_id) {
    // The id is pasted into a quoted script string, so it must not contain a single quote. An id
    // that matches no element makes the script throw, and `evaluate()` with it. A box at x = 100
    // that is 40 wide gives 120, its middle.
    const json::value box =
        evaluate("(() => { const r = document.getElementById('" + element_id +
                 "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    // JSON holds 120 as an integer and 120.5 as a double; `to_number` takes both.
    const double x = box.as_array().at(0).to_number<double>();
    const double y = box.as_array().at(1).to_number<double>();
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        call("Input.dispatchMouseEvent",
             {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    }
}

void DevToolsPage::pump(std::chrono::milliseconds duration) { socket_.pump(duration); }

std::vector<std::string> DevToolsPage::console_errors() { return console_lines(true); }

std::vector<std::string> DevToolsPage::console_messages() { return console_lines(false); }

// Rebuilds the lines from all events kept since the page was opened, so repeated calls return the
// earlier lines again. Three event types count: browser log entries, console calls and uncaught
// exceptions, which are listed whatever `errors_only` says.
std::vector<std::string> DevToolsPage::console_lines(bool errors_only) {
    std::vector<std::string> lines;
    for (const auto& event : events()) {
        const auto& method = event.at("method");
        const auto& params = event.at("params").as_object();
        if (method == "Log.entryAdded") {
            const auto& entry = params.at("entry").as_object();
            if (errors_only && entry.at("level") != "error") continue;
            std::string line =
                std::string(entry.at("source").as_string()) + ": " + std::string(entry.at("text").as_string());
            if (const auto* url = entry.if_contains("url")) line += " (" + std::string(url->as_string()) + ")";
            lines.push_back(std::move(line));
        } else if (method == "Runtime.consoleAPICalled" && (!errors_only || params.at("type") == "error")) {
            const auto& type = params.at("type").as_string();
            // `console.error("x")` becomes "console: x", and `console.log("n", 3)` becomes
            // "console.log: n 3": strings go in without quotes, other values as JSON.
            std::string line = type == "error" ? "console:" : "console." + std::string(type) + ":";
            for (const auto& argument : params.at("args").as_array()) {
                const auto& remote = argument.as_object();
                if (const auto* value = remote.if_contains("value")) {
                    // Objects usually come without a value, only with a description; an argument
                    // with neither, such as `undefined`, adds nothing.
                    line += " " + (value->is_string() ? std::string(value->as_string()) : json::serialize(*value));
                } else if (const auto* description = remote.if_contains("description")) {
                    line += " " + std::string(description->as_string());
                }
            }
            lines.push_back(std::move(line));
        } else if (method == "Runtime.exceptionThrown") {
            const auto& details = params.at("exceptionDetails").as_object();
            const auto* exception = details.if_contains("exception");
            // A thrown Error has a description with its stack; a thrown string has none, and the
            // general text stands in for it.
            const auto* description = exception ? exception->as_object().if_contains("description") : nullptr;
            lines.push_back("exception: " +
                            std::string(description ? description->as_string() : details.at("text").as_string()));
        }
    }
    return lines;
}

bool Chromium::available() { return fs::exists(CHROMIUM_PROGRAM); }

Chromium::Chromium(const fs::path& dir, const std::vector<std::string>& env) : dir_(dir) {
    // Emptied first, or a port file left by an earlier run could be taken for this browser's.
    test::remove_test_directory(dir_);
    fs::create_directories(dir_ / "profile");
    // Without the background-networking switches Chromium calls out to the internet.
    browser_.emplace(std::vector<std::string>{CHROMIUM_PROGRAM, "--headless", "--no-sandbox", "--disable-gpu",
                                              "--disable-quic", "--no-first-run", "--disable-background-networking",
                                              "--disable-component-update", "--disable-sync", "--disable-default-apps",
                                              "--disable-extensions", "--disable-background-timer-throttling",
                                              "--disable-renderer-backgrounding", "--remote-debugging-port=0",
                                              "--user-data-dir=" + (dir_ / "profile").string(), "about:blank"},
                     dir_ / "chromium.log", ChildOptions{.env = env});

    // Chromium names its DevTools port in the profile once it listens.
    const fs::path port_file = dir_ / "profile" / "DevToolsActivePort";
    std::uint16_t port = 0;
    // Up to 600 waits of 50 ms, about 30 s. A browser that has already ended stops the wait early.
    for (int attempt = 0; attempt < 600 && port == 0; ++attempt) {
        if (browser_->wait(std::chrono::milliseconds(0))) return;
        std::ifstream in(port_file);
        unsigned value = 0;
        // A file that is absent or still empty fails the read and leads to another attempt.
        if (in >> value && value > 0) {
            port = static_cast<std::uint16_t>(value);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (port == 0) return;

    std::string page_path;
    // The port can answer before a page is listed, so the list is asked for again, up to 200 times
    // with 50 ms between.
    for (int attempt = 0; attempt < 200 && page_path.empty(); ++attempt) {
        const json::value targets = json::parse(test::http_request(port, "GET", "/json/list").body);
        for (const auto& target : targets.as_array()) {
            if (target.at("type") != "page") continue;
            const std::string url(target.at("webSocketDebuggerUrl").as_string());
            page_path = url.substr(url.find('/', std::string("ws://").size()));
            break;
        }
        if (page_path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (page_path.empty()) return;
    page_.emplace(port, page_path);
    // Events of a domain arrive only once it is enabled: `navigate()` needs Page, and the console
    // lines need Log and Runtime.
    page_->call("Page.enable");
    page_->call("Network.enable");
    page_->call("Log.enable");
    page_->call("Runtime.enable");
}

Chromium::~Chromium() {
    // The session closes before its browser is stopped.
    page_.reset();
    // The browser ends its renderer and audio processes itself when asked politely.
    if (browser_) browser_->stop(SIGTERM);
    // Only the profile is removed below; `chromium.log` stays in `dir_` for reading after the
    // test.
    browser_.reset();
    // The browser's processes have ended: what still changes there is a straggler's last write.
    test::remove_test_directory(dir_ / "profile");
}

std::string Chromium::log_text() const {
    std::ifstream in(dir_ / "chromium.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace loudnest::e2e
