#pragma once

#include "service/broadcast/listen_codec.hpp"
#include "service/broadcast/opus_room_encoder.hpp"
#include "service/broadcast/stamped_chunk.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace loudnest {

inline constexpr std::size_t BROADCAST_CAPACITY = 128;

class BroadcastReceiver;

class Wakeup;

namespace detail {
struct ReceiverState;
}

// The receiver fell behind and `missed` chunks were overwritten before it took them.
struct Lagged {
    std::uint64_t missed;
};

using BroadcastItem = std::variant<StampedChunkPtr, Lagged>;

// Takes each new chunk for a caught-up receiver on the thread that sent it, so that the
// receiver need not wake up to take it (the socket writer does this).
class ChunkFollower {
public:
    virtual ~ChunkFollower() = default;
    // Called outside the ring's lock by the send that stored `chunk`, in sending order.
    // False ends the following.
    virtual bool deliver(const StampedChunkPtr& chunk) = 0;
};

// A fixed ring of the newest chunks, shared by every WebSocket connection.
// Sending never waits; each receiver has its own cursor and is told when it lagged.
// One mutex guards the slots, the cursors of following receivers and the waiting lists;
// it is never held while a receiver is woken or a follower delivers.
// With an Opus encoder, every chunk sent while an Opus receiver is subscribed is encoded
// once before it is stored, under a second mutex that orders the sends, so packets are
// made in ring order; the first Opus receiver after none restarts the encoder.
class BroadcastRing : public std::enable_shared_from_this<BroadcastRing> {
public:
    // Each chunk's capture time is the moment it is stored less `capture_lead`: how long
    // before reaching the ring the chunk's first frame was captured.
    static std::shared_ptr<BroadcastRing> create(std::size_t capacity = BROADCAST_CAPACITY,
                                                 std::unique_ptr<OpusRoomEncoder> encoder = nullptr,
                                                 std::chrono::microseconds capture_lead = {});

    // Stamps the chunk, encodes it when an Opus receiver is there, stores it, wakes waiting
    // receivers and hands it to following ones. With no receiver, nothing is stored,
    // stamped or encoded and false is returned.
    bool send(StampedChunk chunk);
    bool send(ChunkPtr pcm) {
        StampedChunk chunk;
        chunk.pcm = std::move(pcm);
        return send(std::move(chunk));
    }

    // A receiver that sees only chunks sent from now on; its wake-ups run on `executor`.
    // An Opus receiver finds each of those chunks' packets in `StampedChunk::opus`; it
    // needs a ring with an encoder.
    BroadcastReceiver subscribe(const boost::asio::any_io_executor& executor, ListenCodec codec = ListenCodec::Pcm);

    bool encodes_opus() const { return encoder_ != nullptr; }
    std::uint32_t opus_bitrate() const { return encoder_ ? encoder_->bitrate() : 0; }
    std::uint64_t sent_count() const {
        std::lock_guard lock(mutex_);
        return next_seq_;
    }
    // Chunks that went into the ring with an Opus packet.
    std::uint64_t encoded_count() const {
        std::lock_guard lock(mutex_);
        return encoded_;
    }

    BroadcastRing(std::size_t capacity, std::unique_ptr<OpusRoomEncoder> encoder,
                  std::chrono::microseconds capture_lead);

private:
    friend class BroadcastReceiver;

    // The next item for a receiver at `cursor`, or nothing yet.
    std::optional<BroadcastItem> take(std::uint64_t& cursor);
    // Registers `state` to be woken by the next send; false when a chunk is already there.
    bool watch(const std::shared_ptr<detail::ReceiverState>& state);
    // Lets `state`'s follower take every new chunk; false when the receiver is behind.
    bool follow(const std::shared_ptr<detail::ReceiverState>& state);
    void release(const std::shared_ptr<detail::ReceiverState>& state);
    void interrupt(const std::shared_ptr<detail::ReceiverState>& state);
    void unsubscribe(const std::shared_ptr<detail::ReceiverState>& state);

    // Taken before `mutex_` by every send and by Opus subscriptions: packets are encoded in
    // the order the chunks are stored, and no Opus receiver arrives between the two.
    std::mutex sending_;
    const std::unique_ptr<OpusRoomEncoder> encoder_;  // used under `sending_`
    std::uint64_t encode_failures_ = 0;  // under `sending_`
    const std::chrono::microseconds capture_lead_;

    mutable std::mutex mutex_;
    std::vector<StampedChunkPtr> slots_;
    std::uint64_t next_seq_ = 0;
    std::size_t receivers_ = 0;
    std::size_t opus_receivers_ = 0;  // raised only while `sending_` is held too
    std::uint64_t encoded_ = 0;
    std::vector<std::shared_ptr<Wakeup>> waiting_;
    std::vector<std::shared_ptr<Wakeup>> waiting_spare_;  // storage for the next list
    std::vector<std::shared_ptr<detail::ReceiverState>> following_;
    std::vector<std::shared_ptr<detail::ReceiverState>> following_spare_;
};

class BroadcastReceiver {
public:
    BroadcastReceiver(std::shared_ptr<BroadcastRing> ring, std::shared_ptr<detail::ReceiverState> state);
    BroadcastReceiver(BroadcastReceiver&&) noexcept;
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    ~BroadcastReceiver();

    // The next chunk, or the news that this receiver lagged (it then resumes at the
    // oldest); nothing when no new chunk is there.
    std::optional<BroadcastItem> try_receive();

    // Returns once a chunk may be there to take (at once if one is). A wake-up can be
    // spurious: take, and wait again when nothing came.
    boost::asio::awaitable<void> wait();

    // While this receiver is caught up, hands every new chunk to `follower` instead of
    // keeping it for try_receive(), and returns once the follower declined one or other
    // sends stored chunks it did not follow. Returns false at once when chunks are waiting:
    // take them first. One follower per receiver: later calls must pass the same.
    boost::asio::awaitable<bool> follow(std::shared_ptr<ChunkFollower> follower);

    // Ends a follow in progress, or else makes the next one return false at once: the
    // connection has a frame of its own to write. Call it from the receiver's own executor.
    void interrupt();

    // Ends a follow in progress, and makes every later one return false at once: the
    // receiver's connection is closing and must not wait for the next chunk to find out.
    // Call it from the receiver's own executor.
    void release();

private:
    std::shared_ptr<BroadcastRing> ring_;
    std::shared_ptr<detail::ReceiverState> state_;
};

}  // namespace loudnest
