/*
 * Streams audio chunks to one receiver as binary frames, over two paths that share a socket. While
 * parked, deliver sends each chunk straight from the caller without waiting, and on the first one
 * it cannot finish it leaves a Handover saying why. write_chunks then takes over with asynchronous
 * writes: it completes the cut frame, drains what rx holds and parks again. A frame begun on one
 * path must be finished before the next starts, or the peer would read payload bytes as a header.
 */
#include "service/socket_writer.hpp"

#include "service/awaitable_result.hpp"
#include "service/ws_frame.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <utility>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace loudnest {

// The duplicate refers to the same open socket but has its own lifetime, so the writer's
// descriptor stays valid after the original is closed.
Result<std::shared_ptr<SocketWriter>> SocketWriter::create(int socket, std::shared_ptr<ReceiverRecord> record) {
    UniqueFd duplicate(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
    if (!duplicate) return Error("failed to duplicate socket " + std::to_string(socket), os_error_text(errno));
    return std::make_shared<SocketWriter>(std::move(duplicate), std::move(record));
}

SocketWriter::SocketWriter(UniqueFd socket, std::shared_ptr<ReceiverRecord> record)
    : socket_(std::move(socket)), record_(std::move(record)) {}

// CatchUp is the answer unless deliver stores another one during follow. The exchange also stops
// the writer from holding on to a Partial's chunk.
asio::awaitable<Handover> SocketWriter::park(BroadcastReceiver& rx) {
    handover_ = CatchUp{};
    co_await rx.follow(shared_from_this());
    co_return std::exchange(handover_, Handover{CatchUp{}});
}

// True only when the kernel took header and payload whole. With a 4-byte header and a 1920-byte
// chunk, a send of 1000 bytes leaves Partial with 1000 written and returns false.
bool SocketWriter::deliver(const StampedChunkPtr& stamped) {
    const AudioChunk* chunk = stamped->pcm.get();
    const FrameHeader header(FrameKind::binary, chunk->size());
    iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                      {const_cast<std::uint8_t*>(chunk->data()), chunk->size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // MSG_DONTWAIT keeps this one call from blocking whatever the descriptor's mode; MSG_NOSIGNAL
    // turns a closed connection into an error instead of SIGPIPE.
    const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(header.size() + chunk->size())) {
        record_->sent(header.size() + chunk->size());
        return true;
    }
    if (sent >= 0) {
        handover_ = Partial{stamped, static_cast<std::size_t>(sent)};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // Nothing was sent, so the whole frame is left to write_chunks.
        handover_ = Partial{stamped, 0};
    } else {
        handover_ = Failed{std::error_code(errno, std::system_category())};
    }
    return false;
}

asio::awaitable<void> write_chunks(tcp::socket& socket, BroadcastReceiver& rx, SendStart& send_started,
                                   std::shared_ptr<ReceiverRecord> record) {
    const auto peer_gone = [&] { record->set_end_reason(EndReason::PeerClosed); };
    // Without its own duplicate the writer cannot write safely: the connection ends as it
    // does when a write fails.
    auto writer = SocketWriter::create(socket.native_handle(), record);
    if (!writer) co_return peer_gone();

    // The frame of `chunk` from byte `skip` on, written by this task.
    const auto write_frame = [&](const StampedChunkPtr& stamped, std::size_t skip) -> asio::awaitable<bool> {
        const AudioChunk* chunk = stamped->pcm.get();
        const FrameHeader header(FrameKind::binary, chunk->size());
        std::array<asio::const_buffer, 2> frame{asio::buffer(header.data(), header.size()), asio::buffer(*chunk)};
        // With a 4-byte header, skip 2 sends the header's last two bytes and the full payload;
        // skip 1000 drops the header and starts 996 bytes into the payload.
        if (skip < header.size()) {
            frame[0] += skip;
        } else {
            frame[0] = asio::const_buffer();
            frame[1] += skip - header.size();
        }
        send_started = std::chrono::steady_clock::now();
        auto [ec, n] = co_await asio::async_write(socket, frame, as_result);
        // Cleared before the result is looked at, so a failed write does not leave a start time
        // behind.
        send_started.reset();
        // Counts the full frame even when skip is not zero, because deliver records nothing for a
        // partial send.
        if (!ec) record->sent(header.size() + chunk->size());
        co_return !ec;
    };
    // A connection told to end (its receiver released) stops here rather than parking again.
    while (!record->ending()) {
        const Handover handover = co_await (*writer)->park(rx);
        if (std::holds_alternative<Failed>(handover)) co_return peer_gone();
        if (const auto* partial = std::get_if<Partial>(&handover)) {
            if (!co_await write_frame(partial->chunk, partial->written)) co_return peer_gone();
        }
        while (auto item = rx.try_receive()) {
            const auto* chunk = std::get_if<StampedChunkPtr>(&*item);
            if (chunk == nullptr) {
                record->set_end_reason(EndReason::Lag);  // the client cannot keep up
                co_return;
            }
            if (!co_await write_frame(*chunk, 0)) co_return peer_gone();
        }
    }
}

}  // namespace loudnest
