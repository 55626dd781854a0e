#pragma once

#include "common/error.hpp"
#include "core/unique_fd.hpp"
#include "service/broadcast/broadcast_ring.hpp"
#include "service/receivers/receiver_record.hpp"
#include "service/websocket/control_outbox.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

namespace loudnest {

// How a connection frames each chunk: the app's stream sends the PCM alone, the timed
// stream puts the chunk header before it, or before the chunk's Opus packet.
enum class ChunkFraming { Plain, Timed, TimedOpus };

// Why a parked writer gave the connection back to its task.

// Nothing is half written: other sends stored chunks, take them.
struct CatchUp {};
// The frame of `chunk` went out up to `written` bytes: the task writes the rest.
struct Partial {
    StampedChunkPtr chunk;
    std::size_t written;
};
// The socket failed: the connection is over.
struct Failed {
    std::error_code error;
};
using Handover = std::variant<CatchUp, Partial, Failed>;

// One connection's audio writer. While the connection is caught up, the send that stores
// a chunk writes its frame straight onto the socket with one non-blocking write, on the
// sending thread, so that nobody is woken; a write that does not go out whole is handed
// over to the connection's task. Owned by that task; the ring holds it while it follows,
// and a send still writing keeps it. It writes through its own duplicate of the socket: a
// send still writing after the connection closed its socket cannot reach whatever
// reuses that descriptor number. Every frame it writes whole is counted in the receiver's
// record, which it shares for the same reason.
class SocketWriter : public ChunkFollower, public std::enable_shared_from_this<SocketWriter> {
public:
    // Duplicates `socket`; the duplicate lives as long as the writer.
    static Result<std::shared_ptr<SocketWriter>> create(int socket, std::shared_ptr<ReceiverRecord> record,
                                                        ChunkFraming framing = ChunkFraming::Plain);

    // Follows `rx` while it is caught up; returns why following ended.
    boost::asio::awaitable<Handover> park(BroadcastReceiver& rx);

    bool deliver(const StampedChunkPtr& chunk) override;

    SocketWriter(UniqueFd socket, std::shared_ptr<ReceiverRecord> record, ChunkFraming framing);

private:
    UniqueFd socket_;
    const std::shared_ptr<ReceiverRecord> record_;
    const ChunkFraming framing_;
    // Written by the send that ended the following, read by the task after it.
    Handover handover_;
};

// When the write in progress began, if one is; the stuck-send watchdog reads it.
using SendStart = std::optional<std::chrono::steady_clock::time_point>;

// Writes every chunk of `rx` to `socket` as one binary message each, through a
// SocketWriter while caught up and from this task otherwise, until a write fails, the
// client lags or the record says the connection ends, and records which ended it. Frames
// in `outbox` go out between chunks, the last ones before it returns; whoever adds to it
// interrupts `rx`. `send_started` is set while a write of this task is pending. The
// socket, `rx` and the outbox must outlive the task.
boost::asio::awaitable<void> write_chunks(boost::asio::ip::tcp::socket& socket, BroadcastReceiver& rx,
                                          SendStart& send_started, std::shared_ptr<ReceiverRecord> record,
                                          ChunkFraming framing = ChunkFraming::Plain, ControlOutbox* outbox = nullptr);

}  // namespace loudnest
