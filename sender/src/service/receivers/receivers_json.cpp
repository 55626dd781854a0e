/*
 * Writes a snapshot of the receivers as one JSON text. Everything is appended to a single string:
 * JsonObject::key hands back the string to write to, and the caller adds the value before asking
 * for the next key. Live and ended receivers go through the same function, so both lists share one
 * set of fields, and an optional without a value leaves its key out instead of giving null. The
 * room's delay follows the two lists.
 */
#include "service/receivers/receivers_json.hpp"

#include "core/device_label.hpp"
#include "service/support/json_text.hpp"

#include <chrono>

namespace loudnest {
namespace {

void append_receiver(std::string& out, const ReceiverView& r) {
    using std::chrono::duration_cast;
    JsonObject object(out);
    object.key("id") += std::to_string(r.id);
    append_json_string(object.key("address"), r.address);
    object.key("port") += std::to_string(r.port);
    append_json_string(object.key("user_agent"), r.user_agent);
    append_json_string(object.key("device"), device_label(r.user_agent));
    // duration_cast drops the fraction: a time of 1,234,567 µs is written as 1234.
    const auto since = duration_cast<std::chrono::milliseconds>(r.connected_at.time_since_epoch()).count();
    object.key("connected_since_unix_ms") += std::to_string(since);
    object.key("connected_ms") += std::to_string(r.connected_for.count());
    object.key("chunks_sent") += std::to_string(r.chunks_sent);
    object.key("bytes_sent") += std::to_string(r.bytes_sent);
    object.key("backlog_ms") += std::to_string(r.backlog_ms);
    object.key("timed") += r.timed ? "true" : "false";
    append_json_string(object.key("codec"), r.codec);
    object.key("bytes_per_second") += std::to_string(r.bytes_per_second);
    // No "sync" key until there is a report, so a reader must not take its absence for zeros.
    if (r.report) {
        JsonObject sync(object.key("sync"));
        append_json_float(sync.key("offset_error_ms"), static_cast<float>(r.report->offset_error_ms));
        append_json_float(sync.key("output_latency_ms"), static_cast<float>(r.report->output_latency_ms));
        sync.key("underruns") += std::to_string(r.report->underruns);
        sync.key("holds_delay") += r.report->holds_delay ? "true" : "false";
        if (r.report->needed_delay_ms)
            append_json_float(sync.key("needed_delay_ms"), static_cast<float>(*r.report->needed_delay_ms));
        sync.key("reported_ms_ago") += std::to_string(r.report_age.count());
    }
    // Both keys hang on the reason: without one, ended_ms_ago is left out too.
    if (r.end_reason) {
        append_json_string(object.key("end_reason"), *r.end_reason);
        object.key("ended_ms_ago") += std::to_string(r.ended_ago.count());
    }
}

// An empty list gives []; three receivers give two commas, one before each item but the first.
void append_list(std::string& out, const std::vector<ReceiverView>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        append_receiver(out, list[i]);
    }
    out += ']';
}

}  // namespace

std::string render_receivers_json(const ReceiversView& receivers) {
    std::string out;
    {
        // The inner block ends the JsonObjects before `out` is returned, as nothing else here
        // closes them: `delay` goes first, then `object`.
        JsonObject object(out);
        append_list(object.key("receivers"), receivers.live);
        append_list(object.key("ended"), receivers.ended);
        const RoomDelayView& room = receivers.room;
        JsonObject delay(object.key("room"));
        append_json_float(delay.key("delay_ms"), static_cast<float>(room.delay_ms));
        delay.key("automatic") += room.automatic ? "true" : "false";
        append_json_float(delay.key("ceiling_ms"), static_cast<float>(room.ceiling_ms));
        if (room.set_by) delay.key("set_by") += std::to_string(*room.set_by);
        std::string& above = delay.key("above_ceiling");
        above += '[';
        for (std::size_t i = 0; i < room.above_ceiling.size(); ++i)
            above += (i > 0 ? "," : "") + std::to_string(room.above_ceiling[i]);
        above += ']';
    }
    return out;
}

}  // namespace loudnest
