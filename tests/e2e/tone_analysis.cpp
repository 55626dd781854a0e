#include "tone_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace loudnest::e2e {

double power_at(const std::vector<float>& samples, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1));
        const double s0 = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double dominant_frequency(const std::vector<float>& samples, double rate) {
    double best = 0.0, best_power = -1.0;
    for (double f = 200.0; f <= 1000.0; f += 2.0) {
        const double power = power_at(samples, f, rate);
        if (power > best_power) {
            best = f;
            best_power = power;
        }
    }
    return best;
}

double tone_purity(const std::vector<float>& samples, double tone, double other, double rate) {
    const double noise = power_at(samples, other, rate);
    return noise > 0 ? power_at(samples, tone, rate) / noise : INFINITY;
}

namespace {

// Length and start of the longest quiet run between the first and last loud sample.
std::pair<std::size_t, std::size_t> quiet_run(const std::vector<float>& samples, float threshold) {
    const auto loud = [&](float s) { return std::fabs(s) >= threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    std::size_t longest = 0, run = 0, start = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        if (run > longest) {
            longest = run;
            start = static_cast<std::size_t>(it - samples.begin()) + 1 - run;
        }
    }
    return {longest, start};
}

}  // namespace

std::size_t longest_gap(const std::vector<float>& samples, float threshold) {
    return quiet_run(samples, threshold).first;
}

std::size_t count_gaps(const std::vector<float>& samples, float threshold, std::size_t length) {
    const auto loud = [&](float s) { return std::fabs(s) >= threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    std::size_t gaps = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        if (run == length) ++gaps;
    }
    return gaps;
}

std::size_t gap_at(const std::vector<float>& samples, float threshold) {
    return quiet_run(samples, threshold).second;
}

std::vector<float> loud_left_channel(test::WsClient& client) {
    std::vector<float> left;
    for (int i = 0; i < 500 && left.size() < 9600; ++i) {
        const auto message = client.read();
        if (!message) break;
        if (!message->binary || message->data.size() != 7680) {
            ADD_FAILURE() << "not a chunk: " << message->data.size() << " bytes";
            break;
        }
        std::vector<float> samples(1920);
        std::memcpy(samples.data(), message->data.data(), message->data.size());
        float peak = 0.0f;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        if (peak < 0.25f) {
            left.clear();  // silence before the tone, or a gap: start over
            continue;
        }
        for (std::size_t frame = 0; frame < 960; ++frame) left.push_back(samples[2 * frame]);
    }
    return left;
}

std::vector<float> loud_left_channel(std::uint16_t port, const std::string& token) {
    test::WsClient client(port, "/ws?token=" + token);
    const auto format = client.read();
    EXPECT_TRUE(format && !format->binary) << "the format message comes first";
    return loud_left_channel(client);
}

}  // namespace loudnest::e2e
