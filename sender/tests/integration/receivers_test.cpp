/*
 * Checks what the sender tells about its listeners, in the JSON of /receivers and the samples of
 * /metrics, against what real WebSocket clients do. Clients are told apart by the user agent they
 * connect with, which find_by_agent looks up again in the document. Since the sender notices
 * joins, departures and reports a little later than the client causes them, tests either read some
 * messages first or poll with wait_for_receivers. Later tests send reports as a timed listener
 * does and follow how the room's delay answers them. The last one connects from another address of
 * the machine to show which routes are refused to it.
 */
#include "support/http_client.hpp"
#include "support/running_sender_test.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace loudnest::test {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

const std::string kIphoneSafari =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Mobile/15E148 Safari/604.1";
const std::string kApp = "Loudnest/1.2 CFNetwork/1490.0.4 Darwin/23.2.0";

// Adds readers for /receivers and /metrics to the running sender. Both use port_, so a test has to
// call start before them.
class ReceiversTest : public RunningSenderTest {
protected:
    json::object receivers() {
        const HttpReply reply = http_request(port_, "GET", "/receivers");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.at("content-type"), "application/json");
        return json::parse(reply.body).as_object();
    }

    // Polls /receivers until `done` holds for it; the last document otherwise.
    template <class Done>
    json::object wait_for_receivers(Done done, std::chrono::milliseconds limit = 20s) {
        // A steady clock, so a change of the system time cannot cut the wait short or stretch it.
        // The document is fetched once before the loop, so there is one to return even with a
        // limit of zero.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        json::object document = receivers();
        while (!done(document) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            document = receivers();
        }
        return document;
    }

    // Every sample of /metrics as the Prometheus client library's own parser reads it,
    // keyed "name{label=value}" (labels sorted), or nothing when it does not parse.
    std::optional<std::map<std::string, double>> metrics() {
        const HttpReply reply = http_request(port_, "GET", "/metrics");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        // The reply reaches the parser through a file, so nothing in it has to be quoted for the
        // shell. The port in the name keeps senders that run at the same time apart.
        const std::string path = ::testing::TempDir() + "loudnest-metrics-" + std::to_string(port_) + ".txt";
        std::ofstream(path, std::ios::binary) << reply.body;
        // The script stands between double quotes on a shell command line, so it may use single
        // quotes but no double quotes, dollar signs or backquotes. Its \t passes through the shell
        // untouched and becomes a tab in Python.
        const std::string script =
            "import sys\n"
            "from prometheus_client.parser import text_string_to_metric_families\n"
            "for family in text_string_to_metric_families(sys.stdin.read()):\n"
            "    for s in family.samples:\n"
            "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
            "        print(s.name + '{' + labels + '}\\t' + repr(float(s.value)))\n";
        // Debian's interpreter, which has Debian's python3-prometheus-client.
        FILE* pipe = ::popen(("/usr/bin/python3 -c \"" + script + "\" < '" + path + "' 2>&1").c_str(), "r");
        if (pipe == nullptr) return std::nullopt;
        std::string output;
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
        // A parse error ends Python with a non-zero status. Its traceback was sent to the same
        // pipe, so the failure message shows it next to the text that was refused.
        if (::pclose(pipe) != 0) {
            ADD_FAILURE() << "the parser refused /metrics:\n" << output << "\n" << reply.body;
            return std::nullopt;
        }
        std::map<std::string, double> samples;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // A printed line such as "loudnest_receivers{}", a tab and "0.0" becomes that key with
            // the value 0. The tab is a clear border, since label values like "peer closed" hold
            // spaces.
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos) samples[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
        }
        return samples;
    }
};

const json::object* find_by_agent(const json::array& list, const std::string& agent) {
    for (const auto& entry : list) {
        // The pointer leads into the caller's array, so it is good just as long as that document
        // lives and is not assigned anew. With two entries of one agent the first is found.
        if (entry.as_object().at("user_agent").as_string() == agent) return &entry.as_object();
    }
    return nullptr;
}

TEST_F(ReceiversTest, TwoClientsAppearWithWhereTheyAreAndWhatTheyGot) {
    start({"--input", "mock"});
    // Read before the clients connect. The sender gives its times in whole milliseconds, so the
    // comparison below leaves a second of room.
    const auto before = std::chrono::system_clock::now();
    WsClient phone(port_, ws_target(), kIphoneSafari);
    WsClient app(port_, ws_target(), kApp);
    for (WsClient* client : {&phone, &app}) {
        ASSERT_TRUE(client->read());  // the format text
        // Once a client has had chunks, the sender has it listed and has counted something for it.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->read()) << "chunk " << i;
    }

    const json::object document = receivers();
    const json::array& live = document.at("receivers").as_array();
    ASSERT_EQ(live.size(), 2u) << json::serialize(document);
    EXPECT_TRUE(document.at("ended").as_array().empty());
    const std::pair<const std::string*, const char*> expected[] = {{&kIphoneSafari, "iPhone · Safari"},
                                                                   {&kApp, "Loudnest app"}};
    std::set<std::int64_t> ports;
    for (const auto& [agent, device] : expected) {
        const json::object* r = find_by_agent(live, *agent);
        ASSERT_TRUE(r) << *agent;
        EXPECT_EQ(r->at("address").as_string(), "127.0.0.1");
        // Collected in a set, so two clients reported under one port would leave a single entry.
        ports.insert(r->at("port").as_int64());
        EXPECT_EQ(r->at("device").as_string(), device);
        const auto since = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(r->at("connected_since_unix_ms").as_int64()));
        EXPECT_GE(since, before - 1s);
        EXPECT_LE(since, std::chrono::system_clock::now());
        EXPECT_GE(r->at("connected_ms").as_int64(), 0);
        // Every chunk counted is one whole frame: 7680 bytes behind a 4-byte header.
        EXPECT_EQ(r->at("bytes_sent").as_int64(), r->at("chunks_sent").as_int64() * 7684);
        // The backlog depends on the moment of the request, so its type is checked and not its
        // value.
        EXPECT_TRUE(r->at("backlog_ms").is_int64());
        EXPECT_FALSE(r->contains("end_reason"));
    }
    EXPECT_EQ(ports.size(), 2u) << "each client's own port";
    EXPECT_FALSE(ports.contains(0));

    // A client that leaves is listed with why, and the one that stays is still there.
    app.reset();
    // The sender learns of the close in its own time, so the list is polled until someone has
    // ended.
    const json::object later =
        wait_for_receivers([](const json::object& d) { return !d.at("ended").as_array().empty(); });
    ASSERT_EQ(later.at("ended").as_array().size(), 1u) << json::serialize(later);
    // Points into the document named above, which stays alive to the end of the test.
    const json::object* gone = find_by_agent(later.at("ended").as_array(), kApp);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->at("end_reason").as_string(), "peer closed");
    EXPECT_TRUE(find_by_agent(later.at("receivers").as_array(), kIphoneSafari));
}

TEST_F(ReceiversTest, AClientThatStopsReadingEndsForLagOrAStuckSend) {
    start({"--input", "stdin"}, true);
    // This client does not read once, so what is sent to it piles up in the socket buffers and
    // then in the sender.
    WsClient stalled(port_, ws_target(), kIphoneSafari);
    // Listed from the end of its handshake on the server's side, a moment after the client's.
    ASSERT_EQ(wait_for_receivers([](const json::object& d) { return !d.at("receivers").as_array().empty(); })
                  .at("receivers")
                  .as_array()
                  .size(),
              1u);
    // Fed far faster than real time, well past the ring and the socket buffers.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        std::string chunk(7680, '\0');
        // At most 5000 chunks of 20 ms, 100 s of sound in about 10 s. The loop ends early once the
        // listener has been dropped.
        for (int i = 0; i < 5000 && !done; ++i) {
            sender_->write_stdin(chunk.data(), chunk.size());
            std::this_thread::sleep_for(2ms);
        }
    });
    const json::object document =
        wait_for_receivers([](const json::object& d) { return !d.at("ended").as_array().empty(); }, 30s);
    // Set before the join, which would otherwise wait for the chunks that are left.
    done = true;
    writer.join();
    ASSERT_EQ(document.at("ended").as_array().size(), 1u) << json::serialize(document);
    const std::string reason(document.at("ended").as_array()[0].at("end_reason").as_string());
    // Both limits are at work against a client like this, and which is reached first depends on
    // buffers and timing.
    EXPECT_TRUE(reason == "lag" || reason == "stuck send") << reason;
    EXPECT_TRUE(document.at("receivers").as_array().empty());
}

TEST_F(ReceiversTest, MetricsParseAndMoveAsChunksFlow) {
    start({"--input", "mock"});
    const auto first = metrics();
    ASSERT_TRUE(first);
    // A missing key is reported and read as -1. Using the map's own at would throw and end the
    // test without naming the key.
    const auto at = [](const std::map<std::string, double>& m, const std::string& key) {
        const auto found = m.find(key);
        EXPECT_NE(found, m.end()) << key;
        return found == m.end() ? -1.0 : found->second;
    };
    // These have to be there before a client has connected. A counter that first appears with its
    // first event would hide that event from a rate taken over the series.
    for (const char* key :
         {"loudnest_sent_chunks_total{}", "loudnest_sent_bytes_total{}", "loudnest_source_peak_level{}",
          "loudnest_source_rms_level{}", "loudnest_captured_bytes_total{}", "process_resident_memory_bytes{}",
          "loudnest_receivers_ended_total{reason=server stop}",
          "loudnest_receivers_ended_total{reason=new pairing code}", "loudnest_handshakes_rejected_total{code=400}"}) {
        EXPECT_TRUE(first->contains(key)) << key;
    }
    EXPECT_EQ(at(*first, "loudnest_receivers{}"), 0);

    // The refused handshake must be counted under its own code and not as an accepted receiver,
    // which is why the accepted count below rises by 1 and not by 2.
    EXPECT_EQ(ws_handshake_status(port_, "/ws?token=WRONG"), 401);
    WsClient client(port_, ws_target(), kApp);
    ASSERT_TRUE(client.read());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.read());
    const auto second = metrics();
    ASSERT_TRUE(second);
    EXPECT_GT(at(*second, "loudnest_chunks_captured_total{}"), at(*first, "loudnest_chunks_captured_total{}"));
    EXPECT_EQ(at(*second, "loudnest_source_running{}"), 1);
    EXPECT_EQ(at(*second, "loudnest_receivers{}"), 1);
    // Compared as differences, so that the numbers the sender starts with do not matter.
    EXPECT_EQ(at(*second, "loudnest_receivers_accepted_total{}") - at(*first, "loudnest_receivers_accepted_total{}"),
              1);
    EXPECT_EQ(at(*second, "loudnest_handshakes_rejected_total{code=401}") -
                  at(*first, "loudnest_handshakes_rejected_total{code=401}"),
              1);
    EXPECT_GT(at(*second, "process_cpu_seconds_total{}"), 0);
    // A process like this holds well over a megabyte, so a value in kilobytes or pages would show
    // up here.
    EXPECT_GT(at(*second, "process_resident_memory_bytes{}"), 1e6);

    client.reset();
    std::optional<std::map<std::string, double>> third;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The metrics are read at least once, then again until the receiver is gone, they fail to
    // parse, or 20 s are over. A round starts a Python process, which paces the loop without a
    // sleep.
    do {
        third = metrics();
    } while (third && at(*third, "loudnest_receivers{}") != 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(third);
    EXPECT_EQ(at(*third, "loudnest_receivers_ended_total{reason=peer closed}"), 1);
    // The total must keep the bytes of a receiver that has left, for a counter that falls looks
    // like a restart.
    EXPECT_GE(at(*third, "loudnest_sent_bytes_total{}"), at(*second, "loudnest_sent_bytes_total{}"));
}

// Most frames of a caught-up client are written by the send itself, not by its task:
// both writers count, or its backlog would seem to grow for ever.
TEST_F(ReceiversTest, ChunksSentAndBacklogFollowWhatAReadingClientGets) {
    start({"--input", "mock"});
    WsClient client(port_, ws_target(), kApp);
    ASSERT_TRUE(client.read());
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(client.read());
    const json::object document = receivers();
    const json::object& r = document.at("receivers").as_array().at(0).as_object();
    // At least what the client has read. It can be more, as chunks may still be on their way.
    EXPECT_GE(r.at("chunks_sent").as_int64(), 50);
    // 200 ms are ten chunks. If one of the two writers did not count, the 50 chunks read here
    // could show as up to 1000 ms.
    EXPECT_LE(r.at("backlog_ms").as_int64(), 200);
}

TEST_F(ReceiversTest, EachReceiverShowsItsCodecAndBytesPerSecond) {
    start({"--input", "mock"});
    WsClient phone(port_, ws_target() + "&timing=1&codec=opus", kIphoneSafari);
    WsClient app(port_, ws_target(), kApp);
    ASSERT_TRUE(phone.read());
    ASSERT_TRUE(app.read());
    // 100 chunks take about 2 s, which gives the rates time to settle. Both clients are read in
    // turn, so neither falls behind.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(phone.read());
        ASSERT_TRUE(app.read());
    }
    const json::object document = receivers();
    const json::object* opus = find_by_agent(document.at("receivers").as_array(), kIphoneSafari);
    const json::object* pcm = find_by_agent(document.at("receivers").as_array(), kApp);
    ASSERT_TRUE(opus && pcm) << json::serialize(document);
    EXPECT_EQ(opus->at("codec"), "opus");
    EXPECT_EQ(pcm->at("codec"), "pcm_f32le");
    // 7684 bytes a frame, 50 a second, less the handshake's moment without chunks.
    const std::int64_t pcm_rate = pcm->at("bytes_per_second").as_int64();
    // PCM runs at 7684 * 50 = 384200 bytes a second, inside the bounds below. A sixteenth of that
    // leaves Opus about 24000.
    const std::int64_t opus_rate = opus->at("bytes_per_second").as_int64();
    EXPECT_GT(pcm_rate, 300000);
    EXPECT_LT(pcm_rate, 400000);
    EXPECT_GT(opus_rate, 0);
    EXPECT_LT(opus_rate * 16, pcm_rate);

    const auto m = metrics();
    ASSERT_TRUE(m);
    // The receiver label in the metrics is the id from /receivers, and that ties the two views
    // together.
    const auto id = [](const json::object* r) { return std::to_string(r->at("id").as_int64()); };
    EXPECT_EQ(m->at("loudnest_receivers_by_codec{codec=opus}"), 1);
    EXPECT_EQ(m->at("loudnest_receivers_by_codec{codec=pcm_f32le}"), 1);
    EXPECT_GT(m->at("loudnest_receiver_sent_bytes_per_second{codec=opus,receiver=" + id(opus) + "}"), 0);
    EXPECT_GT(m->at("loudnest_receiver_sent_bytes_per_second{codec=pcm_f32le,receiver=" + id(pcm) + "}"), 300000);
    EXPECT_GE(m->at("loudnest_opus_packets_encoded_total{}"), 100);
}

TEST_F(ReceiversTest, ATimedListenersLatestWellFormedReportShowsAsItsSync) {
    // A fixed delay, so the sender sends no delay plan and the text message awaited further down
    // can be nothing but the time reply.
    start({"--input", "mock", "--listen-delay-ms", "80"});
    WsClient phone(port_, ws_target() + "&timing=1", kIphoneSafari);
    WsClient app(port_, ws_target(), kApp);
    ASSERT_TRUE(phone.read());
    ASSERT_TRUE(app.read());
    phone.send_text(
        R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":2,"holdsDelay":false,"neededDelayMs":112.5})");
    // Ignored: malformed, and from the app's stream.
    phone.send_text(R"({"type":"report","offsetErrorMs":-1,"outputLatencyMs":38.5,"underruns":2,"holdsDelay":true})");
    // Each value differs from the one in the phone's first report, so it would show if it were
    // taken for the phone's.
    app.send_text(R"({"type":"report","offsetErrorMs":9,"outputLatencyMs":9,"underruns":9,"holdsDelay":true})");
    phone.send_text(R"({"type":"time","t0":1})");  // read after the two before it
    // Messages of one connection are handled in order, so the reply to "time" proves both reports
    // before it were read. Chunks that arrive first are passed over, up to 100 messages.
    for (int i = 0; i < 100; ++i) {
        const auto message = phone.read();
        ASSERT_TRUE(message);
        if (!message->binary) break;
    }

    const json::object document = receivers();
    const json::object* timed = find_by_agent(document.at("receivers").as_array(), kIphoneSafari);
    const json::object* plain = find_by_agent(document.at("receivers").as_array(), kApp);
    ASSERT_TRUE(timed && plain) << json::serialize(document);
    EXPECT_EQ(timed->at("timed"), true);
    ASSERT_TRUE(timed->contains("sync")) << json::serialize(*timed);
    EXPECT_LT(timed->at("sync").at("reported_ms_ago").as_int64(), 10000);
    // Looked for in the raw body, to fix the order of the fields and the way the numbers are
    // written. The piece ends at a comma because the age of the report comes with it and changes.
    EXPECT_NE(
        http_request(port_, "GET", "/receivers")
            .body.find(
                R"("sync":{"offset_error_ms":0.4,"output_latency_ms":38.5,"underruns":2,"holds_delay":false,"needed_delay_ms":112.5,)"),
        std::string::npos);
    EXPECT_EQ(plain->at("timed"), false);
    // Left out altogether, so that nobody takes a stream without timing for one with zero error.
    EXPECT_FALSE(plain->contains("sync"));

    const auto samples = metrics();
    ASSERT_TRUE(samples);
    const std::string id = std::to_string(timed->at("id").as_int64());
    // Reports are in milliseconds and metrics in seconds: 38.5 ms become 0.0385, the delay of 80
    // ms becomes 0.08, and a false holdsDelay becomes 0.
    const std::pair<std::string, double> expected[] = {
        {"loudnest_listen_delay_seconds{}", 0.08},
        {"loudnest_receiver_sync_error_seconds{receiver=" + id + "}", 0.0004},
        {"loudnest_receiver_output_latency_seconds{receiver=" + id + "}", 0.0385},
        {"loudnest_receiver_underruns_total{receiver=" + id + "}", 2},
        {"loudnest_receiver_holds_delay{receiver=" + id + "}", 0},
        {"loudnest_receiver_needed_delay_seconds{receiver=" + id + "}", 0.1125},
    };
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(samples->contains(key)) << key;
        EXPECT_DOUBLE_EQ(samples->at(key), value) << key;
    }
    const std::string app_id = std::to_string(plain->at("id").as_int64());
    EXPECT_FALSE(samples->contains("loudnest_receiver_sync_error_seconds{receiver=" + app_id + "}"));
}

// The next text message of `client` whose type is `type`, chunks and others passed over.
std::optional<json::object> next_of_type(WsClient& client, const std::string& type) {
    // At 50 chunks a second, 500 messages are about 10 s. Messages passed over are gone, so a
    // caller has to ask for types in the order they arrive.
    for (int i = 0; i < 500; ++i) {
        const auto message = client.read();
        if (!message) return std::nullopt;
        if (message->binary) continue;
        json::object object = json::parse(message->data).as_object();
        if (object.at("type").as_string() == type) return object;
    }
    return std::nullopt;
}

std::string report_needing(double ms) {
    // to_string writes six decimals, so 272.5 goes out as 272.500000, which is the same number in
    // JSON.
    return R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":20,"underruns":0,"holdsDelay":false,"neededDelayMs":)" +
           std::to_string(ms) + "}";
}

// By default the room chooses its delay: a listener that needs more raises it for every
// listener at once, up to the ceiling; the app's stream hears nothing of it.
TEST_F(ReceiversTest, ARoomRaisesItsDelayForEveryListenerUpToItsCeiling) {
    start({"--input", "mock", "--listen-delay-max-ms", "400"});
    const std::string android = "Mozilla/5.0 (Linux; Android 14; SM-S921B) AppleWebKit/537.36 Chrome/126.0 Mobile";
    WsClient slow(port_, ws_target() + "&timing=1", kIphoneSafari);
    WsClient quick(port_, ws_target() + "&timing=1", android);
    WsClient app(port_, ws_target(), kApp);
    for (WsClient* timed : {&slow, &quick}) {
        const auto format = next_of_type(*timed, "format");
        ASSERT_TRUE(format);
        EXPECT_EQ(format->at("delayMs"), 150);
        // Reading this plan also takes it out of the way. The next search for "delay" would
        // otherwise find it in place of the raised one.
        const auto plan = next_of_type(*timed, "delay");  // the plan in force, before any chunk
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->at("toDelayMs").to_number<double>(), 150);
    }

    // The room goes 10 ms past the need: 272.5 becomes 282.5.
    slow.send_text(report_needing(272.5));
    for (WsClient* timed : {&slow, &quick}) {
        const auto raised = next_of_type(*timed, "delay");
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->at("beforeMs").to_number<double>(), 150);
        // delayMs already equals toDelayMs and the rate is 0, so the raise is a single step and
        // not a slide.
        EXPECT_EQ(raised->at("delayMs").to_number<double>(), 282.5);
        EXPECT_EQ(raised->at("toDelayMs").to_number<double>(), 282.5);
        EXPECT_EQ(raised->at("msPerSecond").to_number<double>(), 0);
    }
    // The app's stream, read soon enough not to lag: the format message, then chunks only.
    ASSERT_TRUE(app.read());
    for (int i = 0; i < 20; ++i) {
        const auto message = app.read();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->binary);
    }
    json::object document = wait_for_receivers(
        [](const json::object& d) { return d.at("room").at("delay_ms").to_number<double>() == 282.5; });
    const json::object* slow_view = find_by_agent(document.at("receivers").as_array(), kIphoneSafari);
    const json::object* quick_view = find_by_agent(document.at("receivers").as_array(), android);
    ASSERT_TRUE(slow_view && quick_view) << json::serialize(document);
    // Copied as numbers, because the two pointers lead into document, which is assigned anew
    // below.
    const std::int64_t slow_id = slow_view->at("id").as_int64();
    const std::int64_t quick_id = quick_view->at("id").as_int64();
    EXPECT_EQ(document.at("room").at("automatic"), true);
    EXPECT_EQ(document.at("room").at("set_by"), slow_id) << json::serialize(document);

    // Past the ceiling: the room stops there, and says who cannot keep to it.
    quick.send_text(report_needing(120));
    // 900 is past the ceiling of 400, so the room stops at 400 and lists this receiver. The 120
    // from the other one is below the delay in force and does not raise anything, but it counts
    // once this one leaves.
    slow.send_text(report_needing(900));
    ASSERT_TRUE(next_of_type(quick, "delay"));
    document = wait_for_receivers(
        [](const json::object& d) { return d.at("room").at("delay_ms").to_number<double>() == 400; });
    EXPECT_EQ(document.at("room").at("ceiling_ms").to_number<double>(), 400);
    // Compared as text, which checks in one go that the list holds this id and no other.
    EXPECT_EQ(json::serialize(document.at("room").at("above_ceiling")), "[" + std::to_string(slow_id) + "]");
    const auto samples = metrics();
    ASSERT_TRUE(samples);
    EXPECT_DOUBLE_EQ(samples->at("loudnest_listen_delay_seconds{}"), 0.4);
    EXPECT_DOUBLE_EQ(samples->at("loudnest_listen_delay_automatic{}"), 1);

    // A listener that leaves takes its need with it: the one left sets the room.
    EXPECT_TRUE(slow.close());
    document = wait_for_receivers([&](const json::object& d) {
        // set_by can be absent, and at would throw then, so its presence is tested first.
        return d.at("room").as_object().contains("set_by") && d.at("room").at("set_by") == quick_id;
    });
    EXPECT_EQ(document.at("room").at("set_by"), quick_id) << json::serialize(document);
    EXPECT_EQ(json::serialize(document.at("room").at("above_ceiling")), "[]");
}

// A non-loopback address of this machine, if it has one.
std::optional<in_addr> lan_address() {
    ifaddrs* list = nullptr;
    // The list belongs to the caller and has to be freed. The address found is a copy, so it stays
    // good after that.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<in_addr> found;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    }
    ::freeifaddrs(list);
    return found;
}

// The status line of a GET sent to 127.0.0.1 from `source`: the sender sees a peer that is
// neither loopback nor the address it was reached on, as a client on the network is.
int status_from(in_addr source, std::uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks one and just the source address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = source;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returned as it is when binding, connecting, writing or reading fails, so a failure cannot
    // pass for a real status.
    int status = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            // One byte more than is read, so the text stays terminated for sscanf. "HTTP/1.1 403"
            // is 12 characters, and asking for more than 12 makes sure the whole code has arrived.
            char reply[64] = {};
            if (::read(fd, reply, sizeof reply - 1) > 12) std::sscanf(reply, "HTTP/1.1 %d", &status);
        }
    }
    ::close(fd);
    return status;
}

TEST_F(ReceiversTest, OnlyThisComputerMaySeeWhoListens) {
    const auto lan = lan_address();
    if (!lan) GTEST_SKIP() << "no non-loopback IPv4 address to connect from";
    start({"--input", "mock"});
    // The same route is asked for from both addresses, so the 403 is seen to depend on who asks
    // and not on a route that is broken.
    for (const char* target : {"/receivers", "/metrics", "/qr.svg"}) {
        EXPECT_EQ(status_from(*lan, port_, target), 403) << target;
        EXPECT_EQ(http_request(port_, "GET", target).status, 200) << target;
    }
    EXPECT_EQ(status_from(*lan, port_, "/health"), 200) << "the refusal is for the private routes only";
}

}  // namespace
}  // namespace loudnest::test
