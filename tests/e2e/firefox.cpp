/*
 * Runs a headless Firefox and drives its first tab over WebDriver BiDi. The Firefox constructor
 * writes the preferences into a fresh profile, starts the browser in a process group of its own
 * and polls its log for the port; BidiPage then opens a session there and remembers the tab's
 * context id, which its page commands carry. Script results come back as typed BiDi values and are
 * turned into plain JSON. Shutdown asks the browser to close first and signals the group
 * afterwards.
 */
#include "firefox.hpp"

#include "lifetime/removal.hpp"

#include <boost/json/serialize.hpp>

#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

// Nothing at start-up or later may call out: updates (the browser's and its media plugins'),
// telemetry, studies, safe browsing lists, captive-portal and connectivity probes are off,
// remote settings read an empty server of their own, and whatever is left goes to a proxy on
// a closed local port. Loopback (never proxied) and the private ranges that tests' own
// network namespaces use are reached directly.
constexpr const char* PREFERENCES = R"(user_pref("app.normandy.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.region.network.url", "");
user_pref("browser.region.update.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.page", 0);
user_pref("browser.topsites.contile.enabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.http.speculative-parallel-limit", 0);
user_pref("network.prefetch-next", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.share_proxy_settings", true);
user_pref("network.proxy.no_proxies_on", "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16");
user_pref("services.settings.server", "data:,#remote-settings-dummy/v1");
user_pref("messaging-system.rsexperimentloader.enabled", false);
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("extensions.blocklist.enabled", false);
user_pref("security.remote_settings.crlite_filters.enabled", false);
user_pref("security.remote_settings.intermediates.enabled", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("media.gmp-manager.url", "http://127.0.0.1:9/");
user_pref("media.gmp-gmpopenh264.enabled", false);
user_pref("media.gmp-gmpopenh264.autoupdate", false);
user_pref("media.gmp-widevinecdm.enabled", false);
user_pref("media.gmp-widevinecdm.autoupdate", false);
user_pref("media.gmp-widevinecdm.visible", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("media.autoplay.default", 1);
user_pref("media.autoplay.blocking_policy", 0);
user_pref("media.cubeb.backend", "pulse");
)";

// A file that does not exist yet reads as empty text, which lets the constructor poll the log from
// the start.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A BiDi remote value as plain JSON, the way JSON.stringify would see it; values JSON has
// no form for (nodes, functions, windows) become null.
json::value plain(const json::value& remote) {
    const json::object& object = remote.as_object();
    const std::string type(object.at("type").as_string());
    const json::value* value = object.if_contains("value");
    // These carry their value directly. A bigint arrives as a string of digits and stays one, and
    // a date is a string too.
    if (type == "string" || type == "boolean" || type == "number" || type == "bigint" || type == "date" ||
        type == "regexp") {
        return value ? *value : json::value(nullptr);
    }
    // A container can arrive without its contents; it then falls through to null.
    if ((type == "array" || type == "set") && value) {
        json::array items;
        for (const auto& item : value->as_array()) items.push_back(plain(item));
        return items;
    }
    if ((type == "object" || type == "map") && value) {
        json::object fields;
        // Objects and maps arrive as a list of pairs: `{a: 1}` is `[["a", {"type": "number",
        // "value": 1}]]`.
        for (const auto& pair : value->as_array()) {
            const auto& key = pair.as_array().at(0);
            // A map's key may itself be a typed value; it is named by its JSON text, so the number
            // 1 becomes "1". Keys that end up with the same name overwrite each other, and the
            // last one stays.
            const std::string name = key.is_string() ? std::string(key.as_string()) : json::serialize(plain(key));
            fields[name] = plain(pair.as_array().at(1));
        }
        return fields;
    }
    // `undefined` and `null` have no value either and end here with the types that JSON lacks.
    return nullptr;
}

}  // namespace

// The order matters: the other commands need the session, and log entries are sent only after the
// subscription. A depth of 0 lists top-level contexts without their frames, and the first of them
// is the tab used from here on.
BidiPage::BidiPage(std::uint16_t port) : socket_(port, "/session") {
    call("session.new", {{"capabilities", json::object{}}});
    call("session.subscribe", {{"events", json::array{"log.entryAdded"}}});
    const json::value tree = call("browsingContext.getTree", {{"maxDepth", 0}});
    context_ = std::string(tree.at("contexts").as_array().at(0).at("context").as_string());
}

// One limit of 30 s serves every command, so a page load has to finish within it too.
json::value BidiPage::call(const std::string& method, json::object params) {
    return socket_.call(method, std::move(params), std::chrono::seconds(30));
}

void BidiPage::navigate(const std::string& url) {
    // With "complete" the reply comes only after the page has loaded, so no load event has to be
    // watched for.
    call("browsingContext.navigate", {{"context", context_}, {"url", url}, {"wait", "complete"}});
}

json::value BidiPage::evaluate(const std::string& expression) {
    // A promise is waited for, and with ownership "none" the browser keeps no handle to the result
    // that would have to be released later.
    const json::object params{{"expression", expression},
                              {"target", {{"context", context_}}},
                              {"awaitPromise", true},
                              {"resultOwnership", "none"}};
    const json::value result = call("script.evaluate", params);
    // A script that throws is still a successful command in BiDi, so the call returns normally and
    // the exception has to be looked for in its result.
    if (result.at("type") == "exception") {
        throw std::runtime_error("script failed: " + expression + ": " +
                                 json::serialize(result.at("exceptionDetails")));
    }
    return plain(result.at("result"));
}

void BidiPage::click(const std::string& element_id) {
    // The id goes into a quoted script string and must not contain a single quote. If no element
    // has it, the script throws and so does this method.
    const json::value box =
        evaluate("(() => { const r = document.getElementById('" + element_id +
                 "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    // The middle of a box can lie between pixels; it is rounded to a whole one, so 120.5 becomes
    // 121.
    const auto x = std::lround(box.as_array().at(0).to_number<double>());
    const auto y = std::lround(box.as_array().at(1).to_number<double>());
    // The move comes first because press and release carry no position: they act where the pointer
    // is.
    const json::array steps{
        json::object{{"type", "pointerMove"}, {"x", x}, {"y", y}, {"origin", "viewport"}},
        json::object{{"type", "pointerDown"}, {"button", 0}},
        json::object{{"type", "pointerUp"}, {"button", 0}},
    };
    call(
        "input.performActions",
        {{"context", context_},
         {"actions",
          json::array{json::object{
              {"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}}}}});
}

void BidiPage::pump(std::chrono::milliseconds duration) { socket_.pump(duration); }

std::vector<std::string> BidiPage::console_errors() { return console_lines(true); }

std::vector<std::string> BidiPage::console_messages() { return console_lines(false); }

// Goes through all entries received since the subscription, so repeated calls return earlier lines
// again. Uncaught exceptions need no case of their own, as BiDi reports them as log entries of
// type "javascript".
std::vector<std::string> BidiPage::console_lines(bool errors_only) {
    std::vector<std::string> lines;
    for (const auto& event : socket_.events()) {
        if (event.at("method") != "log.entryAdded") continue;
        const auto& entry = event.at("params").as_object();
        if (errors_only && entry.at("level") != "error") continue;
        const auto* text = entry.if_contains("text");
        const auto& level = entry.at("level").as_string();
        // An error has only its type in front, as in "console: x"; other levels are added to it,
        // as in "console.warn: x". An entry whose text is missing or null is written out whole as
        // JSON.
        lines.push_back(std::string(entry.at("type").as_string()) + (level == "error" ? "" : "." + std::string(level)) +
                        ": " + (text && text->is_string() ? std::string(text->as_string()) : json::serialize(entry)));
    }
    return lines;
}

void BidiPage::close_browser() { call("browser.close", {}); }

bool Firefox::available() { return fs::exists(FIREFOX_PROGRAM); }

// On failure to start it returns with `page_` empty instead of throwing, and `log_text()` holds
// what the browser wrote.
Firefox::Firefox(const fs::path& dir, const std::vector<std::string>& env) : dir_(dir) {
    // Child appends to its log, so a log left by an earlier run would still contain that run's
    // port line, and the loop below would take the old port.
    test::remove_test_directory(dir_);
    fs::create_directories(dir_ / "profile");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the browser starts and reads it.
    std::ofstream(dir_ / "profile" / "user.js") << PREFERENCES;
    // A release build takes another remote settings server only when this is set.
    ::setenv("MOZ_REMOTE_SETTINGS_DEVTOOLS", "1", 1);
    // It forks content processes and a fork server: a group of its own ends them all.
    browser_.emplace(std::vector<std::string>{FIREFOX_PROGRAM, "--headless", "--no-remote", "--remote-debugging-port=0",
                                              "--profile", (dir_ / "profile").string(), "about:blank"},
                     dir_ / "firefox.log", ChildOptions{.env = env, .own_group = true});

    // It names its port once it listens.
    const std::string marker = "WebDriver BiDi listening on ws://127.0.0.1:";
    std::uint16_t port = 0;
    // Up to 1200 waits of 50 ms, about 60 s, unless the browser ends before that.
    for (int attempt = 0; attempt < 1200 && port == 0; ++attempt) {
        if (browser_->wait(std::chrono::milliseconds(0))) return;
        const std::string log = read_file(dir_ / "firefox.log");
        const auto at = log.find(marker);
        // The line break shows that the port is complete. Without this check a half-written line
        // could be read, such as 40 for port 40123.
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            // `stoi` stops at the first character that is no digit, so the rest of the log does no
            // harm.
            port = static_cast<std::uint16_t>(std::stoi(log.substr(at + marker.size())));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (port == 0) return;
    // If opening the session throws, this class's destructor does not run, but that of `browser_`
    // does and kills the whole group.
    page_.emplace(port);
}

Firefox::~Firefox() {
    // The browser may be gone already or drop the connection before it replies. An exception must
    // not leave a destructor, so it ends here and the signal below does the work.
    if (page_) {
        try {
            page_->close_browser();
        } catch (const std::exception&) {
            // Ended below all the same.
        }
    }
    page_.reset();
    // Sent even after a successful close request: `stop()` also waits for the browser to end,
    // kills what is left of its group and reaps it.
    if (browser_) browser_->stop(SIGTERM);
    browser_.reset();
    // The browser's processes have ended: what still changes there is a straggler's last write.
    test::remove_test_directory(dir_ / "profile");
}

// Read anew at each call, so it also works while the browser is running; the file outlives the
// profile.
std::string Firefox::log_text() const { return read_file(dir_ / "firefox.log"); }

}  // namespace loudnest::e2e
