#include "chromium.hpp"

#include "support/http_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace loudnest::e2e {

DevToolsPage::DevToolsPage(std::uint16_t port, const std::string& path) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    ws_.read_message_max(64 * 1024 * 1024);
    start_read();
}

DevToolsPage::~DevToolsPage() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void DevToolsPage::start_read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        if (ec) {
            closed_ = true;
            return;
        }
        json::value message = json::parse(beast::buffers_to_string(buffer_.data()));
        buffer_.consume(buffer_.size());
        json::object& object = message.as_object();
        if (const auto* id = object.if_contains("id")) {
            replies_[id->to_number<std::int64_t>()] = std::move(object);
        } else {
            events_.push_back(std::move(object));
        }
        start_read();
    });
}

bool DevToolsPage::run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        if (closed_ || std::chrono::steady_clock::now() >= deadline) return false;
        io_.restart();
        io_.run_one_until(deadline);
    }
    return true;
}

json::value DevToolsPage::call(const std::string& method, json::object params, std::chrono::milliseconds limit) {
    const std::int64_t id = next_id_++;
    const std::string text = json::serialize(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool written = false;
    beast::error_code write_error;
    ws_.text(true);
    ws_.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
        written = true;
        write_error = ec;
    });
    if (!run_until([&] { return written; }, deadline) || write_error) throw std::runtime_error("cannot send " + method);
    if (!run_until([&] { return replies_.contains(id); }, deadline)) throw std::runtime_error("no answer to " + method);
    json::object reply = std::move(replies_[id]);
    replies_.erase(id);
    if (const auto* error = reply.if_contains("error")) {
        throw std::runtime_error(method + " failed: " + json::serialize(*error));
    }
    return std::move(reply["result"]);
}

json::value DevToolsPage::evaluate(const std::string& expression) {
    json::value result = call("Runtime.evaluate",
                              {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    if (const auto* thrown = result.as_object().if_contains("exceptionDetails")) {
        throw std::runtime_error("script failed: " + expression + ": " + json::serialize(*thrown));
    }
    const json::object& remote = result.at("result").as_object();
    if (const auto* value = remote.if_contains("value")) return *value;
    return nullptr;
}

void DevToolsPage::navigate(const std::string& url) {
    const std::size_t seen = events_.size();
    call("Page.navigate", {{"url", url}});
    const auto loaded = [&] {
        for (std::size_t i = seen; i < events_.size(); ++i) {
            if (events_[i].at("method") == "Page.loadEventFired") return true;
        }
        return false;
    };
    if (!run_until(loaded, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
        throw std::runtime_error("page did not load: " + url);
    }
}

void DevToolsPage::click(const std::string& element_id) {
    const json::value box = evaluate("(() => { const r = document.getElementById('" + element_id +
                                     "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    const double x = box.as_array().at(0).to_number<double>();
    const double y = box.as_array().at(1).to_number<double>();
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        call("Input.dispatchMouseEvent",
             {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    }
}

bool DevToolsPage::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (evaluate("Boolean(" + expression + ")").as_bool()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(std::chrono::milliseconds(50));
    }
}

void DevToolsPage::pump(std::chrono::milliseconds duration) {
    run_until([] { return false; }, std::chrono::steady_clock::now() + duration);
}

bool Chromium::available() { return fs::exists(CHROMIUM_PROGRAM); }

Chromium::Chromium(const fs::path& dir, const std::vector<std::string>& env) : dir_(dir) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "profile");
    // Without the background-networking switches Chromium calls out to the internet.
    browser_.emplace(
        std::vector<std::string>{CHROMIUM_PROGRAM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                 "--disable-sync", "--disable-default-apps", "--disable-extensions",
                                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                 "--remote-debugging-port=0", "--user-data-dir=" + (dir_ / "profile").string(),
                                 "about:blank"},
        dir_ / "chromium.log", ChildOptions{env});

    // Chromium names its DevTools port in the profile once it listens.
    const fs::path port_file = dir_ / "profile" / "DevToolsActivePort";
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 600 && port == 0; ++attempt) {
        if (browser_->wait(std::chrono::milliseconds(0))) return;
        std::ifstream in(port_file);
        unsigned value = 0;
        if (in >> value && value > 0) {
            port = static_cast<std::uint16_t>(value);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (port == 0) return;

    std::string page_path;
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
    page_->call("Page.enable");
    page_->call("Network.enable");
    page_->call("Log.enable");
    page_->call("Runtime.enable");
}

Chromium::~Chromium() {
    page_.reset();
    // The browser ends its renderer and audio processes itself when asked politely.
    if (browser_) browser_->stop(SIGTERM);
    browser_.reset();
    std::error_code ignored;
    fs::remove_all(dir_ / "profile", ignored);
}

std::string Chromium::log_text() const {
    std::ifstream in(dir_ / "chromium.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace loudnest::e2e
