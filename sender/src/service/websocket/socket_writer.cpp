/*
 * Puts audio chunks on a client's socket as WebSocket frames, in one of two ways. While the client
 * keeps up, the connection's task is parked and deliver() writes from the thread that sends the
 * chunk; when a write does not go out whole, the Handover tells the task what is left. The task
 * then finishes that frame, drains the chunks stored meanwhile and parks again. Outbox frames are
 * written by the task alone, at points where no chunk frame is half sent, which keeps the byte
 * stream intact.
 */
#include "service/websocket/socket_writer.hpp"

#include "service/support/awaitable_result.hpp"
#include "service/websocket/chunk_header.hpp"
#include "service/websocket/ws_frame.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace loudnest {
namespace {

// For TimedOpus the encoded packet must exist: call has_payload() first, as both users of
// ChunkFrame do.
const std::vector<std::uint8_t>& payload_of(const StampedChunk& chunk, ChunkFraming framing) {
    return framing == ChunkFraming::TimedOpus ? *chunk.opus : *chunk.pcm;
}

// Whether this connection has anything to send for `chunk`: an Opus connection skips a
// chunk whose encoding failed.
bool has_payload(const StampedChunk& chunk, ChunkFraming framing) {
    return framing != ChunkFraming::TimedOpus || chunk.opus != nullptr;
}

// One chunk's whole WebSocket frame, as up to three pieces that point into the chunk.
class ChunkFrame {
public:
    // Members are initialised in the order of their declaration, and each initialiser here uses
    // earlier ones: `timed_` decides on the chunk header, and the WebSocket header needs the
    // payload's size. Keep that order when adding members.
    ChunkFrame(const StampedChunk& chunk, ChunkFraming framing)
        : timed_(framing != ChunkFraming::Plain),
          chunk_header_(timed_ ? encode_chunk_header(
                                     chunk, framing == ChunkFraming::TimedOpus ? PayloadKind::Opus : PayloadKind::Pcm)
                               : ChunkHeader{}),
          payload_(payload_of(chunk, framing)),
          ws_header_(FrameKind::binary, (timed_ ? chunk_header_.size() : 0) + payload_.size()) {}

    std::size_t size() const { return ws_header_.size() + (timed_ ? chunk_header_.size() : 0) + payload_.size(); }

    // The frame from byte `skip` on.
    std::array<asio::const_buffer, 3> from(std::size_t skip) const {
        std::array<asio::const_buffer, 3> parts{asio::buffer(ws_header_.data(), ws_header_.size()),
                                                timed_ ? asio::buffer(chunk_header_) : asio::const_buffer(),
                                                asio::buffer(payload_)};
        // Each part gives up as much of `skip` as it has, and the rest moves on to the next. For a
        // plain frame with a 4-byte header and skip = 6, the header becomes empty, the middle part
        // is empty already, and the payload loses its first 2 bytes.
        for (auto& part : parts) {
            const std::size_t cut = std::min(skip, part.size());
            part += cut;
            skip -= cut;
        }
        return parts;
    }

private:
    const bool timed_;
    const ChunkHeader chunk_header_;
    // Borrowed from the chunk, so the chunk must outlive this frame and the buffers made from it.
    const std::vector<std::uint8_t>& payload_;
    const FrameHeader ws_header_;
};

}  // namespace

Result<std::shared_ptr<SocketWriter>> SocketWriter::create(int socket, std::shared_ptr<ReceiverRecord> record,
                                                           ChunkFraming framing) {
    // A descriptor of its own, closed on exec, that still refers to the same connection.
    UniqueFd duplicate(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    if (!duplicate) return Error("failed to duplicate socket " + std::to_string(socket), os_error_text(errno));
    return std::make_shared<SocketWriter>(std::move(duplicate), std::move(record), framing);
}

SocketWriter::SocketWriter(UniqueFd socket, std::shared_ptr<ReceiverRecord> record, ChunkFraming framing)
    : socket_(std::move(socket)), record_(std::move(record)), framing_(framing) {}

asio::awaitable<Handover> SocketWriter::park(BroadcastReceiver& rx) {
    // Set before following starts, because deliver() may overwrite it from another thread. If no
    // write falls short, CatchUp is what remains.
    handover_ = CatchUp{};
    co_await rx.follow(shared_from_this());
    // The exchange also drops the writer's own reference to a partly sent chunk.
    co_return std::exchange(handover_, Handover{CatchUp{}});
}

// Returns true to go on following, false once `handover_` says why the task must take over.
bool SocketWriter::deliver(const StampedChunkPtr& stamped) {
    // A chunk without an Opus packet is passed over and does not end the following.
    if (!has_payload(*stamped, framing_)) return true;
    const ChunkFrame frame(*stamped, framing_);
    std::array<iovec, 3> parts{};
    std::size_t count = 0;
    for (const auto& piece : frame.from(0)) {
        // Empty pieces are left out, so a plain frame is sent as two parts.
        if (piece.size() > 0) parts[count++] = {const_cast<void*>(piece.data()), piece.size()};
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    // MSG_DONTWAIT keeps a full socket buffer from blocking the sending thread, and MSG_NOSIGNAL
    // turns a broken connection into an error instead of SIGPIPE.
    const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(frame.size())) {
        record_->sent(frame.size());
        return true;
    }
    if (sent >= 0) {
        // Not counted in the record here: the task counts the frame once, at its full size, after
        // writing the rest.
        handover_ = Partial{stamped, static_cast<std::size_t>(sent)};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // Nothing went out, so the task writes the frame from byte 0.
        handover_ = Partial{stamped, 0};
    } else {
        handover_ = Failed{std::error_code(errno, std::system_category())};
    }
    return false;
}

asio::awaitable<void> write_chunks(tcp::socket& socket, BroadcastReceiver& rx, SendStart& send_started,
                                   std::shared_ptr<ReceiverRecord> record, ChunkFraming framing,
                                   ControlOutbox* outbox) {
    const auto peer_gone = [&] { record->set_end_reason(EndReason::PeerClosed); };
    // Without its own duplicate the writer cannot write safely: the connection ends as it
    // does when a write fails.
    auto writer = SocketWriter::create(socket.native_handle(), record, framing);
    if (!writer) co_return peer_gone();

    const auto write = [&](const auto& buffers) -> asio::awaitable<bool> {
        send_started = std::chrono::steady_clock::now();
        auto [ec, n] = co_await asio::async_write(socket, buffers, as_result);
        send_started.reset();
        co_return !ec;
    };
    // The frame of `chunk` from byte `skip` on, written by this task.
    const auto write_frame = [&](const StampedChunkPtr& chunk, std::size_t skip) -> asio::awaitable<bool> {
        if (!has_payload(*chunk, framing)) co_return true;
        // Lives in this coroutine across the wait, as the buffers point into its headers.
        const ChunkFrame frame(*chunk, framing);
        if (!co_await write(frame.from(skip))) co_return false;
        record->sent(frame.size());
        co_return true;
    };
    // Replies go out whole between chunk frames: nobody else writes while this task does.
    const auto flush_outbox = [&]() -> asio::awaitable<bool> {
        if (outbox == nullptr || outbox->empty()) co_return true;
        // take() empties the outbox, so this string is the sole copy and must last until the write
        // is done.
        const std::string frames = outbox->take();
        co_return co_await write(asio::buffer(frames));
    };
    for (;;) {
        // Comes before the check for ending, so that a waiting reply to a Close still goes out.
        if (!co_await flush_outbox()) co_return peer_gone();
        // A connection told to end (its receiver released) stops here rather than parking again.
        if (record->ending()) co_return;
        const Handover handover = co_await (*writer)->park(rx);
        if (std::holds_alternative<Failed>(handover)) co_return peer_gone();
        if (const auto* partial = std::get_if<Partial>(&handover)) {
            // The half-sent frame is completed before anything else is written; an outbox frame
            // here would land inside it.
            if (!co_await write_frame(partial->chunk, partial->written)) co_return peer_gone();
        }
        while (auto item = rx.try_receive()) {
            const auto* chunk = std::get_if<StampedChunkPtr>(&*item);
            if (chunk == nullptr) {
                record->set_end_reason(EndReason::Lag);  // the client cannot keep up
                co_return;
            }
            if (!co_await write_frame(*chunk, 0)) co_return peer_gone();
            // Flushed after each chunk, so that replies need not wait for a long backlog to drain.
            if (!co_await flush_outbox()) co_return peer_gone();
        }
    }
}

}  // namespace loudnest
