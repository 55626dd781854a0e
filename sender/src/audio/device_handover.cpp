/*
 * Wakes the device thread through an eventfd, and hands over samples by a lock-free ring and one
 * error text by two atomic flags. Producers store their data before ringing, and the consumer
 * quiets the bell before looking, so nothing is left waiting without a wake-up.
 */
#include "audio/device_handover.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace loudnest {

DeviceHandover::DeviceHandover(std::size_t capacity_frames)
    : samples_(CHANNELS * capacity_frames), doorbell_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!doorbell_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void DeviceHandover::ring() {
    // Never blocks: the counter cannot reach its limit between two drains.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(doorbell_.get(), &one, sizeof one);
}

void DeviceHandover::report_error(std::string text) {
    // Exactly one caller wins this exchange and may write the string; the release store below
    // pairs with the acquire load in error(), which therefore sees the finished text.
    if (error_claimed_.exchange(true, std::memory_order_relaxed)) return;
    error_ = std::move(text);
    error_published_.store(true, std::memory_order_release);
    ring();
}

void DeviceHandover::drain(std::vector<float>& out) {
    std::uint64_t count;
    // Resets the counter to zero however many rings it holds; with none, the non-blocking read
    // just fails.
    [[maybe_unused]] const auto read = ::read(doorbell_.get(), &count, sizeof count);
    // Quieted first, so that frames queued from here on ring again.
    const std::size_t waiting = samples_.read_available();
    const std::size_t at = out.size();
    out.resize(at + waiting);
    out.resize(at + samples_.pop(out.data() + at, waiting));
}

const std::string* DeviceHandover::error() const {
    return error_published_.load(std::memory_order_acquire) ? &error_ : nullptr;
}

}  // namespace loudnest
