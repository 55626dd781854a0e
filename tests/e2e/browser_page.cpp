/*
 * Maps each engine to its name, its installed check, its skip reason and its browser class, so
 * that tests can pick an engine at run time and work through the Browser and BrowserPage
 * interfaces alone. It also holds the polling wait that the engines' pages share.
 */
#include "browser_page.hpp"

#include "chromium.hpp"
#include "firefox.hpp"
#include "webkit.hpp"

namespace loudnest::e2e {

std::string engine_name(Engine engine) {
    switch (engine) {
        case Engine::chromium: return "chromium";
        case Engine::firefox: return "firefox";
        case Engine::webkit: return "webkit";
    }
    return "unknown";
}

// Compares with engine_name(), so the two cannot disagree on spelling. The match is exact:
// "Firefox" gives nullopt. A new engine has to join this list to be found.
std::optional<Engine> engine_named(std::string_view name) {
    for (const Engine engine : {Engine::chromium, Engine::firefox, Engine::webkit}) {
        if (engine_name(engine) == name) return engine;
    }
    return std::nullopt;
}

bool available(Engine engine) {
    switch (engine) {
        case Engine::chromium: return Chromium::available();
        case Engine::firefox: return Firefox::available();
        case Engine::webkit: return WebKit::available();
    }
    return false;
}

std::string missing_reason(Engine engine) {
    switch (engine) {
        case Engine::chromium: return "chromium is not installed (scripts/install-deps)";
        case Engine::firefox: return "firefox-esr is not installed (scripts/install-deps)";
        case Engine::webkit:
            return "WebKitWebDriver or MiniBrowser is not installed: webkit2gtk-driver (scripts/install-deps)";
    }
    return {};
}

std::unique_ptr<Browser> start_browser(Engine engine, const std::filesystem::path& dir,
                                       const std::vector<std::string>& env) {
    switch (engine) {
        case Engine::chromium: return std::make_unique<Chromium>(dir, env);
        case Engine::firefox: return std::make_unique<Firefox>(dir, env);
        case Engine::webkit: return std::make_unique<WebKit>(dir, env);
    }
    return nullptr;
}

// Checks the expression before the clock, so even a zero limit evaluates it once. Boolean() lets
// any value pass as_bool(), but a promise would count as true at once.
bool BrowserPage::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (evaluate("Boolean(" + expression + ")").as_bool()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Pumping instead of sleeping keeps the browser's events being read during the wait.
        pump(std::chrono::milliseconds(50));
    }
}

}  // namespace loudnest::e2e
