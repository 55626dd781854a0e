/*
 * Builds a four-channel null sink out of pactl modules, feeds it noise bursts and measures how far
 * one channel trails another. The Room constructor loads the sinks, and start_recording and
 * stop_recording bracket a parec child that writes the mix to a raw file. Room::read splits that
 * file into channels, and window_lag compares two of them burst by burst. BurstFeed writes its
 * bursts from its own thread, and window_lag steps by the same BurstFeed::PERIOD, so each step
 * covers one burst.
 */
#include "room.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

// At 48 kHz this is 20 ms, the step by which feed advances its deadline; changing one without the
// other would break the real-time pace.
constexpr std::size_t kChunkFrames = 960;
constexpr std::size_t kBurstLength = Room::RATE / 50;
// The noise is smoothed over 16 frames (little above 3 kHz): a page that plays 1 % fast
// stretches a burst by 4 frames, which decorrelates white noise but not this.
constexpr std::size_t kSmoothing = 16;

// A pipe may take only part of a 7680-byte chunk, so this loops until all of it is written. False
// means the reader is gone or the write failed.
bool write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void feed(std::stop_token stop, int fd, std::size_t inject) {
    // The fixed seed gives every run the same noise.
    std::mt19937 random(20261216);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<float> recent(kSmoothing, 0.0f);
    float sum = 0.0f;
    // A moving average of white noise, scaled back up to about half of full scale.
    const auto noise = [&](std::size_t at) {
        const float fresh = white(random);
        // Swapping out the value from 16 frames ago keeps the sum current without adding up the
        // whole window. The ring carries over from burst to burst: 960 and 12000 are both
        // multiples of 16, so each burst resumes at slot 0.
        sum += fresh - recent[at % kSmoothing];
        recent[at % kSmoothing] = fresh;
        return sum * 1.5f / std::sqrt(static_cast<float>(kSmoothing));
    };
    std::vector<float> delayed(inject + 1, 0.0f);  // the left channel's last frames, for the right
    std::vector<float> chunk(kChunkFrames * 2);
    std::size_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        for (std::size_t i = 0; i < kChunkFrames; ++i, ++frame) {
            const float left = frame % BurstFeed::PERIOD < kBurstLength ? noise(frame) : 0.0f;
            delayed[frame % delayed.size()] = left;
            chunk[2 * i] = left;
            // The slot after the one just written is the oldest in the ring. With inject 2 the
            // ring has 3 slots: frame 5 writes slot 2 and reads slot 0, filled at frame 3. With
            // inject 0 the single slot makes right equal left.
            chunk[2 * i + 1] = delayed[(frame + 1) % delayed.size()];  // written `inject` frames ago
        }
        if (!write_all(fd, chunk.data(), chunk.size() * sizeof(float))) return;
        // Deadlines add up from the start instead of from now, so a late wake-up is caught up and
        // the pace does not drift.
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

Room::Room(SoundServer& server) : server_(server) {
    const auto load = [&](const std::vector<std::string>& args) {
        std::vector<std::string> command{"load-module"};
        command.insert(command.end(), args.begin(), args.end());
        // An empty result, meaning pactl took too long, also differs from 0 and throws. args.at(1)
        // is the sink_name argument, so the message tells which sink failed.
        if (server_.pactl(command) != 0) throw std::runtime_error("pactl load-module " + args.at(1) + " failed");
    };
    // Comes first because the remap sinks name it as their master.
    load({"module-null-sink", "sink_name=room", "rate=48000", "channels=4",
          "channel_map=front-left,front-right,rear-left,rear-right"});
    const auto remap = [&](const std::string& name, const std::string& channels, const std::string& map,
                           const std::string& master_map) {
        // With remix=no each channel goes only to the master channel named at the same position,
        // so nothing leaks into the other speakers of the room.
        load({"module-remap-sink", "sink_name=" + name, "master=room", "channels=" + channels, "channel_map=" + map,
              "master_channel_map=" + master_map, "remix=no"});
    };
    remap("computer", "2", "front-left,front-right", "rear-left,rear-right");
    remap("listener_a", "1", "mono", "front-left");
    remap("listener_b", "1", "mono", "front-right");
    remap("listener_pair", "2", "front-left,front-right", "front-left,front-right");
    if (!server_.set_default_sink("computer")) throw std::runtime_error("cannot make the computer's sink the default");
}

void Room::start_recording(const fs::path& raw, const fs::path& log) {
    // Without this, a recorder that never starts would leave an earlier recording to be read as
    // the new one.
    fs::remove(raw);
    recorder_.emplace(
        std::vector<std::string>{PAREC_PROGRAM, "--device=room.monitor", "--raw", "--format=float32le", "--rate=48000",
                                 "--channels=4", "--channel-map=front-left,front-right,rear-left,rear-right",
                                 "--latency-msec=20", raw.string()},
        log);
}

void Room::stop_recording() {
    // SIGINT lets parec end by its normal exit path.
    if (recorder_) recorder_->stop(SIGINT);
    recorder_.reset();
}

std::vector<std::vector<float>> Room::read(const fs::path& raw) {
    std::vector<std::vector<float>> channels(4);
    const auto size = fs::file_size(raw);
    // A frame is 4 floats of 4 bytes, so a second of sound, 768000 bytes, gives 48000 samples per
    // channel. An incomplete frame at the end is dropped by the loop below.
    for (auto& channel : channels) channel.reserve(size / 16);
    std::ifstream in(raw, std::ios::binary);
    float frame[4];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        for (std::size_t c = 0; c < 4; ++c) channels[c].push_back(frame[c]);
    }
    return channels;
}

BurstFeed::BurstFeed(int fd, std::size_t inject_frames) {
    // A reader that ended must end the feed, not this process.
    ::signal(SIGPIPE, SIG_IGN);
    // The descriptor stays the caller's and must remain open while the thread runs. Destroying the
    // jthread requests a stop and joins, but the request is seen only between chunks, so a write
    // blocked on a full pipe delays it.
    thread_ = std::jthread([fd, inject_frames](std::stop_token stop) { feed(stop, fd, inject_frames); });
}

Lag window_lag(const std::vector<float>& earlier, const std::vector<float>& later, std::size_t from,
               std::size_t max_lag) {
    std::vector<Lag> lags;
    // Four steps of 12000 frames make up the second.
    for (std::size_t at = from; at < from + Room::RATE; at += BurstFeed::PERIOD) {
        const Lag lag = lag_between(earlier, later, at, BurstFeed::PERIOD, max_lag);
        if (lag.correlation >= 0.5) lags.push_back(lag);
    }
    if (lags.size() < 2) return Lag{NAN, 0.0};
    std::sort(lags.begin(), lags.end(), [](const Lag& a, const Lag& b) { return a.frames < b.frames; });
    // With an even count this is the upper of the two middle values: lags of 10, 12, 13 and 40
    // frames give 13, so one stray match does not decide the result.
    return lags[lags.size() / 2];
}

}  // namespace loudnest::e2e
