/*
 * Turns a timed listener's JSON text into a typed message and writes the answer to its time
 * requests. Parsing goes from the outside in: length, syntax, the "type" key, then the fields that
 * type needs. Any failure on the way gives the empty message instead of an error, so a caller can
 * act on what it gets without a failure path. The helpers return nullopt for a missing value and
 * for an unusable one alike.
 */
#include "service/websocket/listener_messages.hpp"

#include "service/support/json_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <optional>

namespace json = boost::json;

namespace loudnest {
namespace {

constexpr double MAX_REPORTED_MS = 10000;
// 2^53 - 1, up to which a double holds each integer exactly; 2^53 + 1 would already round to 2^53.
constexpr std::uint64_t MAX_EXACT_INTEGER = (std::uint64_t{1} << 53) - 1;

// Takes a null pointer, so that the result of if_contains can be passed straight in. The parser
// stores a number as one of three kinds depending on how it was written, and each is brought to
// double here.
std::optional<double> finite_number(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    double number = 0;
    switch (value->kind()) {
        case json::kind::int64: number = static_cast<double>(value->get_int64()); break;
        case json::kind::uint64: number = static_cast<double>(value->get_uint64()); break;
        case json::kind::double_: number = value->get_double(); break;
        default: return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// Both bounds are allowed: 0 and 10000 pass, -1 and 10000.5 do not.
std::optional<double> milliseconds(const json::object& object, std::string_view key) {
    const auto number = finite_number(object.if_contains(key));
    if (!number || *number < 0 || *number > MAX_REPORTED_MS) return std::nullopt;
    return number;
}

// Checks the sign before the cast to unsigned, since -1 would otherwise turn into a huge count.
std::optional<std::uint64_t> count(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_int64() && value->get_int64() >= 0 &&
        static_cast<std::uint64_t>(value->get_int64()) <= MAX_EXACT_INTEGER)
        return static_cast<std::uint64_t>(value->get_int64());
    if (value->is_uint64() && value->get_uint64() <= MAX_EXACT_INTEGER) return value->get_uint64();
    // "1e3" is an integer too.
    if (value->is_double()) {
        const double number = value->get_double();
        // The range test comes before the cast, which is undefined for a double that does not fit.
        // 1000.0 passes, 2.5 fails the floor test.
        if (number >= 0 && number <= static_cast<double>(MAX_EXACT_INTEGER) && std::floor(number) == number)
            return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

ListenerMessage report_from(const json::object& object) {
    const auto offset_error = milliseconds(object, "offsetErrorMs");
    const auto output_latency = milliseconds(object, "outputLatencyMs");
    const auto underruns = count(object.if_contains("underruns"));
    const json::value* holds = object.if_contains("holdsDelay");
    // A report is taken whole or not at all: one bad field drops the others too.
    if (!offset_error || !output_latency || !underruns || holds == nullptr || !holds->is_bool()) return {};
    // Optional: a page that has not played long enough has no figure yet.
    const bool has_needed = object.contains("neededDelayMs");
    const auto needed = milliseconds(object, "neededDelayMs");
    // A missing figure is fine, but one that is present and out of range spoils the report.
    if (has_needed && !needed) return {};
    return ListenerReport{*offset_error, *output_latency, *underruns, holds->get_bool(), needed};
}

// Writes the shortest text that reads back as the same double, so the listener gets exactly the
// `t0` it sent.
void append_number(std::string& out, double value) {
    char text[32];
    const auto result = std::to_chars(std::begin(text), std::end(text), value);
    out.append(text, result.ptr);
}

}  // namespace

ListenerMessage parse_listener_message(std::string_view text) {
    if (text.size() > LISTENER_MESSAGE_LIMIT) return {};
    boost::system::error_code error;
    // The overload with an error code reports bad syntax through `error` rather than by throwing.
    const json::value value = json::parse(text, error);
    if (error || !value.is_object()) return {};
    const json::object& object = value.get_object();
    const json::value* type = object.if_contains("type");
    if (type == nullptr || !type->is_string()) return {};
    if (type->get_string() == "time") {
        const auto t0 = finite_number(object.if_contains("t0"));
        if (!t0) return {};
        return TimeRequest{*t0};
    }
    if (type->get_string() == "report") return report_from(object);
    return {};
}

std::string render_time_reply(const TimeRequest& request, std::int64_t t1_us, std::int64_t t2_us) {
    std::string out;
    {
        JsonObject object(out);
        append_json_string(object.key("type"), "time");
        append_number(object.key("t0"), request.t0);
        object.key("t1") += std::to_string(t1_us);
        object.key("t2") += std::to_string(t2_us);
    }
    return out;
}

}  // namespace loudnest
