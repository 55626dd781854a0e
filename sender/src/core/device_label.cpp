/*
 * Names a device by searching its User-Agent for known markers. The app's own marker is tried
 * first, then a platform table and a browser table, each scanned from the top so that the first
 * match wins. The joined label needs a hit in both; otherwise the first product token is used, or
 * "unknown" if there is none.
 */
#include "core/device_label.hpp"

#include <array>

namespace loudnest {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view platform_of(std::string_view ua) {
    // Order matters: an iPad or Android UA also names other systems ("like Mac OS X", "Linux").
    constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPlatforms{{
        {"iPhone", "iPhone"},
        {"iPad", "iPad"},
        {"Android", "Android"},
        {"Windows", "Windows"},
        {"CrOS", "ChromeOS"},
        {"Macintosh", "Mac"},
        {"Linux", "Linux"},
    }};
    for (const auto& [marker, name] : kPlatforms) {
        // The names are string literals, so the returned view outlives the local table.
        if (contains(ua, marker)) return name;
    }
    return {};
}

// The marker "Edg" stops short so that it also finds "EdgA" and "EdgiOS", the mobile forms.
std::string_view browser_of(std::string_view ua) {
    // Every Chromium UA also says "Safari", and Edge and Opera also say "Chrome".
    constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBrowsers{{
        {"Edg", "Edge"},
        {"OPR", "Opera"},
        {"SamsungBrowser", "Samsung Internet"},
        {"Firefox", "Firefox"},
        {"FxiOS", "Firefox"},
        {"CriOS", "Chrome"},
        {"Chrome", "Chrome"},
        {"Safari", "Safari"},
    }};
    for (const auto& [marker, name] : kBrowsers) {
        if (contains(ua, marker)) return name;
    }
    return {};
}

std::string_view first_product(std::string_view ua) {
    const auto start = ua.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    ua.remove_prefix(start);
    // Without a delimiter the whole rest is taken; a text that starts with "/" gives an empty
    // token.
    return ua.substr(0, ua.find_first_of("/ ("));
}

}  // namespace

std::string device_label(std::string_view user_agent) {
    if (contains(user_agent, "Loudnest")) return "Loudnest app";
    const std::string_view platform = platform_of(user_agent);
    const std::string_view browser = browser_of(user_agent);
    if (!platform.empty() && !browser.empty()) return std::string(platform) + " · " + std::string(browser);
    const std::string_view product = first_product(user_agent);
    if (!product.empty()) return std::string(product);
    return "unknown";
}

}  // namespace loudnest
