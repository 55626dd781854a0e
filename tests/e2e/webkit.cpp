/*
 * Drives a WebKitGTK browser by sending WebDriver commands as JSON over HTTP to a local driver
 * process. WebKit brings up the display, the driver and the session in that order and takes them
 * down in reverse; a display or session that cannot start leaves page() null, with the reason in
 * the log. Page operations other than pump() go through command(), which turns a failed answer
 * into an exception. Scripts run in the page gather its console lines, and navigate() and
 * console_messages() move them into collected_, where they outlive the page.
 */
#include "webkit.hpp"

#include "lifetime/removal.hpp"

#include "support/sender_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace loudnest::e2e {
namespace {

// Run again and again while a page loads: once the document at `url` exists, it collects
// what the engine would print to its console, and it answers the document's readyState.
// A document that navigate() left, or another one, answers "elsewhere".
constexpr const char* COLLECTOR = R"(
const [url] = arguments;
if (document.__loudnestLeft || location.href !== new URL(url).href) return 'elsewhere';
if (!document.__loudnestConsoleErrors) {
    const errors = document.__loudnestConsoleErrors = [];
    document.addEventListener('securitypolicyviolation', (e) => errors.push(
        'security: Refused to load ' + e.blockedURI + ' because it violates the Content Security Policy directive ' +
        e.effectiveDirective + ' (' + e.sourceFile + ')'));
}
// A window can outlive its first document: these report to whichever document it shows.
if (!window.__loudnestListening) {
    window.__loudnestListening = true;
    const report = (line) => document.__loudnestConsoleErrors && document.__loudnestConsoleErrors.push(line);
    window.addEventListener('error', (e) => report('exception: ' + e.message + ' (' + e.filename + ':' + e.lineno + ')'));
    window.addEventListener('unhandledrejection', (e) => report('exception: unhandled rejection: ' + e.reason));
    for (const level of ['error', 'warn', 'info', 'log', 'debug']) {
        const original = console[level];
        console[level] = function (...args) {
            report((level === 'error' ? 'console: ' : 'console.' + level + ': ') + args.map(String).join(' '));
            return original.apply(this, args);
        };
    }
}
return document.readyState;)";

// splice(0) empties the page's list as it returns it, so no line is taken twice. A page without a
// collector answers an empty array, which collect() needs in place of null.
constexpr const char* TAKE_COLLECTED =
    "return document.__loudnestConsoleErrors ? document.__loudnestConsoleErrors.splice(0) : [];";
// Besides taking the lines, this marks the document as left. Without the mark, navigating to the
// address already shown would let COLLECTOR find the old document, still "complete", and
// navigate() would return before the new load.
constexpr const char* LEAVE = R"(
const held = document.__loudnestConsoleErrors ? document.__loudnestConsoleErrors.splice(0) : [];
document.__loudnestLeft = true;
return held;)";

// `body` is null when the answer had no content; the status is left for the caller to judge.
struct Reply {
    unsigned status = 0;
    json::value body;
};

// One request to the driver over a fresh connection to 127.0.0.1.
Reply request(std::uint16_t port, http::verb verb, const std::string& target, const json::value& body,
              std::chrono::seconds limit) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(limit);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, "application/json; charset=utf-8");
    // A null body sends no content at all, as GET and DELETE need here, rather than the JSON text
    // "null".
    if (!body.is_null()) req.body() = json::serialize(body);
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    // The whole answer has been read by now, so an error while closing changes nothing.
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return {res.result_int(), res.body().empty() ? json::value(nullptr) : json::parse(res.body())};
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

WebDriverPage::WebDriverPage(std::uint16_t port, const std::string& browser, const std::vector<std::string>& args)
    : port_(port) {
    json::array arguments;
    for (const auto& arg : args) arguments.emplace_back(arg);
    // Boost.JSON turns a braced list into an object when each element is a pair that starts with a
    // string, and into an array otherwise, so an added entry must keep the key and value form.
    const json::value capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           // navigate() waits for the load itself, watching the page as it loads.
           {{"pageLoadStrategy", "none"},
            {"webkitgtk:browserOptions", {{"binary", browser}, {"args", std::move(arguments)}}}}}}}};
    // session_ is still empty here; command() leaves it out of the target for "/session" alone.
    const json::value value = command("POST", "/session", capabilities);
    session_ = std::string(value.at("sessionId").as_string());
}

// Other paths are put under the session: "/url" becomes "/session/<id>/url", and an empty path
// names the session itself. Methods other than POST and DELETE are sent as GET.
json::value WebDriverPage::command(const std::string& method, const std::string& path, const json::value& body) {
    const http::verb verb = method == "POST"     ? http::verb::post
                            : method == "DELETE" ? http::verb::delete_
                                                 : http::verb::get;
    const std::string target = path == "/session" ? path : "/session/" + session_ + path;
    // A first session starts the browser, which is slow on a busy machine.
    Reply reply = request(port_, verb, target, body, std::chrono::seconds(120));
    const json::value* value = reply.body.is_object() ? reply.body.as_object().if_contains("value") : nullptr;
    // Success needs status 200 and a "value" member. That member may itself be null, as for
    // commands with nothing to report, because the pointer is tested and not the value.
    if (reply.status != 200 || !value) {
        throw std::runtime_error(method + " " + path + " failed (" + std::to_string(reply.status) +
                                 "): " + json::serialize(reply.body));
    }
    return *value;
}

// `body` is the body of a function, so it has to use `return` to hand anything back; without it
// the answer is null.
json::value WebDriverPage::execute(const std::string& body) {
    return command("POST", "/execute/sync", json::object{{"script", body}, {"args", json::array{}}});
}

// `script` must answer an array of strings, since as_array() and as_string() throw on anything
// else.
void WebDriverPage::collect(const char* script) {
    const json::value held = execute(script);
    for (const auto& line : held.as_array()) collected_.emplace_back(line.as_string());
}

void WebDriverPage::navigate(const std::string& url) {
    // This has to come before the new address is sent: the old document's lines would be lost with
    // it.
    collect(LEAVE);
    command("POST", "/url", json::object{{"url", url}});
    // The session does not wait for the load: the collector goes in as soon as the new
    // document exists, and the page is loaded once it says "complete".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Holds the last answer or error text, so that the timeout message tells what the page was
    // doing. Only "complete" ends the loop; "elsewhere", "loading" and errors all mean another
    // try.
    std::string state;
    while (state != "complete") {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("page did not load: " + url + " (last seen: " + state + ")");
        }
        try {
            const json::value answer =
                command("POST", "/execute/sync", json::object{{"script", COLLECTOR}, {"args", json::array{url}}});
            state = answer.is_string() ? std::string(answer.as_string()) : json::serialize(answer);
        } catch (const std::runtime_error& error) {
            // A document that is being replaced may refuse scripts for a moment.
            state = error.what();
        }
        // The short pause lets the collector go in early in the load, as lines written before it
        // are not caught.
        if (state != "complete") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

json::value WebDriverPage::evaluate(const std::string& expression) {
    // The driver awaits a returned promise.
    try {
        // The parentheses allow only an expression, not statements. The line breaks keep a
        // trailing // comment in it from swallowing the closing parenthesis.
        return execute("return (\n" + expression + "\n);");
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("script failed: " + expression + ": " + error.what());
    }
}

// Finds the middle of the element and presses there with the mouse, so whatever lies on top at
// that point gets the click. The element must be within the viewport, as nothing scrolls to it.
// The id goes into the script unescaped and must hold no quote or backslash; an unknown id makes
// evaluate() throw.
void WebDriverPage::click(const std::string& element_id) {
    const json::value box =
        evaluate("(() => { const r = document.getElementById('" + element_id +
                 "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    // Coordinates are sent as whole pixels: a left edge of 10 and a width of 25 give 22.5, which
    // rounds to 23. to_number also accepts a JSON integer, which a whole-numbered position may
    // arrive as.
    const auto x = std::lround(box.as_array().at(0).to_number<double>());
    const auto y = std::lround(box.as_array().at(1).to_number<double>());
    const json::array steps{
        json::object{{"type", "pointerMove"}, {"x", x}, {"y", y}, {"origin", "viewport"}},
        json::object{{"type", "pointerDown"}, {"button", 0}},
        json::object{{"type", "pointerUp"}, {"button", 0}},
    };
    command("POST", "/actions",
            json::object{{"actions", json::array{json::object{{"type", "pointer"},
                                                              {"id", "mouse"},
                                                              {"parameters", {{"pointerType", "mouse"}}},
                                                              {"actions", steps}}}}});
    // Releases the input state the driver keeps between action commands, so the next click starts
    // afresh.
    command("DELETE", "/actions", nullptr);
}

// The browser runs in its own processes and goes on by itself, so waiting is enough.
void WebDriverPage::pump(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::vector<std::string> WebDriverPage::console_errors() {
    std::vector<std::string> errors;
    for (auto& line : console_messages()) {
        // Errors start with "console: ", "security: " or "exception: ", while other levels carry
        // their name after a dot, as in "console.warn: ". Changing a prefix in COLLECTOR means
        // changing this test too.
        if (!line.starts_with("console.")) errors.push_back(std::move(line));
    }
    return errors;
}

// Returns all lines since the session began, not just new ones: collected_ is never cleared, so a
// second call repeats the first call's lines.
std::vector<std::string> WebDriverPage::console_messages() {
    collect(TAKE_COLLECTED);
    return collected_;
}

// No page command works after this, since session_ names a session that is gone.
void WebDriverPage::end_session() { command("DELETE", "", nullptr); }

bool WebKit::available() { return fs::exists(WEBKIT_WEBDRIVER_PROGRAM) && fs::exists(MINIBROWSER_PROGRAM); }

// Callers must check page() before use: the early returns below leave it null.
WebKit::WebKit(const fs::path& dir, const std::vector<std::string>& env) : dir_(dir) {
    test::remove_test_directory(dir_);
    fs::create_directories(dir_);
    const fs::path log = dir_ / "webkit.log";
    try {
        display_.emplace();
    } catch (const std::exception& error) {
        std::ofstream(log, std::ios::app) << error.what() << '\n';
        return;
    }
    const std::uint16_t port = test::free_port();
    // The driver starts MiniBrowser, which starts its web and network processes: one group.
    driver_.emplace(
        std::vector<std::string>{WEBKIT_WEBDRIVER_PROGRAM, "--port=" + std::to_string(port), "--host=local"}, log,
        ChildOptions{.env = env, .own_group = true});
    bool listening = false;
    for (int attempt = 0; attempt < 600 && !listening; ++attempt) {
        // A driver that has already exited will not answer, so polling on would only waste time.
        if (driver_->wait(std::chrono::milliseconds(0))) return;
        try {
            // Calls request() directly because "/status" belongs to no session. Until the driver
            // listens, connecting throws, and the pauses add up to at most 600 * 50 ms = 30 s.
            listening = request(port, http::verb::get, "/status", nullptr, std::chrono::seconds(5)).status == 200;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!listening) return;
    try {
        page_.emplace(
            port, MINIBROWSER_PROGRAM,
            std::vector<std::string>{"--automation", "--proxy=http://127.0.0.1:9", "--ignore-host=127.0.0.0/8",
                                     "--ignore-host=10.0.0.0/8", "--ignore-host=172.16.0.0/12",
                                     "--ignore-host=192.168.0.0/16", "--autoplay-policy=allow-without-sound"});
    } catch (const std::exception& error) {
        // Appending keeps what the driver has already written to the same log.
        std::ofstream(log, std::ios::app) << error.what() << '\n';
    }
}

WebKit::~WebKit() {
    if (page_) {
        // The session can only be ended while the driver still runs, so this comes first. An
        // exception leaving a destructor would end the test program.
        try {
            page_->end_session();
        } catch (const std::exception&) {
            // Ended below all the same.
        }
    }
    page_.reset();
    if (driver_) driver_->stop(SIGTERM);
    driver_.reset();
    // The display goes last, as the browser needs it until it has stopped.
    display_.reset();
}

std::string WebKit::log_text() const { return read_file(dir_ / "webkit.log"); }

}  // namespace loudnest::e2e
