/*
 * Fetches the sender's /health document as JSON, once or repeatedly until a caller's condition
 * holds.
 */
#include "support/health_probe.hpp"

#include "support/http_client.hpp"

#include <boost/json/parse.hpp>

#include <thread>

namespace json = boost::json;

namespace loudnest::test {

json::object health(std::uint16_t port) { return json::parse(http_request(port, "GET", "/health").body).as_object(); }

json::object wait_for_health(std::uint16_t port, const std::function<bool(const json::object&)>& done) {
    json::object doc;
    for (int i = 0; i < 1000; ++i) {
        doc = health(port);
        if (done(doc)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Also reached when the tries run out, so callers must check the condition themselves.
    return doc;
}

std::string last_error(const json::object& doc) {
    const auto& value = doc.at("last_audio_error");
    return value.is_null() ? "<none>" : std::string(value.as_string());
}

}  // namespace loudnest::test
