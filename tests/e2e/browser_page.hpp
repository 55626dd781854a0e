#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loudnest::e2e {

// The three engines that phones' browsers are built on, as Debian packages them.
enum class Engine { chromium, firefox, webkit };

// "chromium", "firefox" or "webkit": usable as a test name.
std::string engine_name(Engine engine);
// The engine of that name, as a command line gives it.
std::optional<Engine> engine_named(std::string_view name);

// Whether the engine's programs are installed; the test then skips with missing_reason().
bool available(Engine engine);
std::string missing_reason(Engine engine);

// The page a browser opened, driven from the test's thread. Every call waits for the
// browser's answer; nothing runs behind the test's back, so events are read only while a
// call or pump() runs. Calls throw std::runtime_error, with the engine's own words, when
// the browser refuses or does not answer in time.
class BrowserPage {
public:
    virtual ~BrowserPage() = default;

    // Loads `url` and waits until its load event has fired. A URL that differs from the
    // current one only in its fragment does not load the page again: go to about:blank first.
    virtual void navigate(const std::string& url) = 0;
    // The value of a JavaScript expression in the page, promises awaited, as JSON
    // (undefined is null). A thrown exception is thrown here.
    virtual boost::json::value evaluate(const std::string& expression) = 0;
    // A real left click of the mouse at the centre of the element with this id: the page sees
    // trusted pointer and mouse events, and the engine counts the click as the user's
    // gesture (an AudioContext may start from it).
    virtual void click(const std::string& element_id) = 0;
    // Lets the browser run for a while, reading what it reports meanwhile.
    virtual void pump(std::chrono::milliseconds duration) = 0;
    // Console errors, uncaught exceptions and Content-Security-Policy violations the engine
    // reported since the page was opened, one line each, oldest first. What each engine
    // can see differs: see its header.
    virtual std::vector<std::string> console_errors() = 0;
    // The same, and every console message of any other level besides (warnings, notes,
    // what the engine says about the page's policy), one line each, oldest first.
    virtual std::vector<std::string> console_messages() = 0;

    // Evaluates `expression` every 50 ms until it is truthy (true) or the time runs out (false).
    bool wait_for(const std::string& expression, std::chrono::milliseconds limit);
};

// A browser started for one test, with a fresh profile, playing into the PulseAudio daemon
// the environment names (see PulseDaemon), reaching nothing but 127.0.0.1. Ended with all
// the processes it started when released.
class Browser {
public:
    virtual ~Browser() = default;

    // Its one page, or nullptr when the browser did not come up (log_text() says why).
    virtual BrowserPage* page() = 0;
    // What the browser (and its driver) printed.
    virtual std::string log_text() const = 0;
};

// Starts `engine` with its files under `dir` (made afresh, removed again at the end), with
// `env` ("NAME=value") added to its environment: "PULSE_SINK=..." to play into a sink of
// its own, "PULSE_LATENCY_MSEC=..." for a longer or shorter output.
std::unique_ptr<Browser> start_browser(Engine engine, const std::filesystem::path& dir,
                                       const std::vector<std::string>& env = {});

}  // namespace loudnest::e2e
