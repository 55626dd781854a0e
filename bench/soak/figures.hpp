// The soak's running figures: latency percentiles from a histogram (an hour of
// deliveries does not fit in a list) and the least-squares slope of a series.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace soak {

// 10 us buckets up to 10 s; slower deliveries land in the last bucket.
class LatencyHistogram {
public:
    static constexpr std::uint32_t kBucketUs = 10;
    static constexpr std::size_t kBuckets = 1'000'000;

    void add(std::uint64_t us) {
        ++counts_[std::min<std::uint64_t>(us / kBucketUs, kBuckets - 1)];
        ++total_;
    }

    void clear() {
        std::fill(counts_.begin(), counts_.end(), 0);
        total_ = 0;
    }

    std::uint64_t total() const { return total_; }

    // Nearest rank, in milliseconds (the bucket's upper edge); 0 when empty.
    double percentile_ms(double q) const {
        if (total_ == 0) return 0;
        const auto rank = static_cast<std::uint64_t>(q * static_cast<double>(total_ - 1)) + 1;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < kBuckets; ++i) {
            seen += counts_[i];
            if (seen >= rank) return static_cast<double>((i + 1) * kBucketUs) / 1e3;
        }
        return static_cast<double>(kBuckets * kBucketUs) / 1e3;
    }

private:
    std::vector<std::uint32_t> counts_ = std::vector<std::uint32_t>(kBuckets);
    std::uint64_t total_ = 0;
};

// Slope of y over x by least squares; 0 with fewer than two distinct x.
inline double slope(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 2) return 0;
    double mx = 0, my = 0;
    for (const auto& [x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0, sxx = 0;
    for (const auto& [x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

}  // namespace soak
