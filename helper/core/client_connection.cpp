/*
 * Carries framed JSON messages over one client socket, with reads, writes and the final close run
 * on a strand. Incoming bytes go from readMore through onRead into the decoder, whose messages
 * reach the delegate before the next read starts. Outgoing frames wait in outbox_, which send
 * fills from the caller's thread and the writeNext and onWritten pair empties one at a time.
 * outMutex_ guards that queue and its byte count, and the handlers hold a shared pointer that
 * keeps the connection alive.
 */
#include "helper/core/client_connection.h"

#include "helper/net/daemon_log.h"

namespace quorvane::helper {

std::shared_ptr<ClientConnection> ClientConnection::create(asio::io_context& context, Socket socket,
                                                           ConnectionDelegate& delegate,
                                                           std::shared_ptr<HeldFrameBytes> held) {
    return std::shared_ptr<ClientConnection>(
        new ClientConnection(context, std::move(socket), delegate, std::move(held)));
}

ClientConnection::ClientConnection(asio::io_context& context, Socket socket,
                                   ConnectionDelegate& delegate,
                                   std::shared_ptr<HeldFrameBytes> held)
    : strand_(asio::make_strand(context)),
      socket_(std::move(socket)),
      delegate_(delegate),
      held_(std::move(held)) {}

ClientConnection::~ClientConnection() {
    releaseHeld();
}

// Moves the shared total by the change in this decoder's share: going from 100 to 300 bytes adds
// 200, then falling to 50 subtracts 250. The two branches keep the unsigned difference from
// wrapping. A total exactly at the limit is still accepted.
bool ClientConnection::holdDecoderBytes() {
    const size_t now = decoder_.held();
    if (now >= heldHere_)
        held_->total += now - heldHere_;
    else
        held_->total -= heldHere_ - now;
    heldHere_ = now;
    return held_->total.load() <= HeldFrameBytes::kLimit;
}

// Zeroing the share makes a second call harmless, as when the destructor follows closeOnStrand.
void ClientConnection::releaseHeld() {
    held_->total -= heldHere_;
    heldHere_ = 0;
}

void ClientConnection::start() {
    asio::post(strand_, [self = shared_from_this()] { self->readMore(); });
}

void ClientConnection::readMore() {
    if (!open_)
        return;
    socket_.async_read_some(
        asio::buffer(readBuffer_),
        asio::bind_executor(strand_,
                            [self = shared_from_this()](const std::error_code& error, size_t size) {
                                self->onRead(error, size);
                            }));
}

// The end of the stream arrives as an error too, so a client hanging up takes the first branch.
void ClientConnection::onRead(const std::error_code& error, size_t size) {
    if (error) {
        closeOnStrand();
        return;
    }
    decoder_.feed(readBuffer_.data(), size);
    if (!holdDecoderBytes()) {
        daemonLog(
            "closing a client connection: the clients hold too many bytes of unfinished "
            "frames");
        closeOnStrand();
        return;
    }
    const auto self = shared_from_this();
    // One read may complete several frames or none, so decoding goes on until the decoder needs
    // more bytes.
    for (;;) {
        nlohmann::json message;
        const auto status = decoder_.next(message);
        if (status == xpc::FrameDecoder::Status::NeedMore)
            break;
        if (status == xpc::FrameDecoder::Status::Failed) {
            daemonLog(std::string("closing a client connection: ") +
                      xpc::toString(decoder_.error()));
            closeOnStrand();
            return;
        }
        delegate_.handleMessage(self, message);
        // The handler may have closed the connection; frames already decoded or buffered behind
        // this message are then not delivered.
        if (!open_) {
            closeOnStrand();
            return;
        }
    }
    holdDecoderBytes();  // consumed frames give their memory back
    readMore();
}

void ClientConnection::send(const nlohmann::json& message) {
    auto frame = xpc::encodeFrame(message);
    if (!frame) {
        daemonLog("dropped an outgoing message that cannot be framed");
        return;
    }
    std::unique_lock lock(outMutex_);
    if (!open_)
        return;
    // The frame being written still counts, since onWritten subtracts it only once it is done.
    if (queuedBytes_ + frame->size() > kMaxQueuedBytes) {
        // close() locks outMutex_ itself, so holding it here would deadlock.
        lock.unlock();
        daemonLog("closing a client connection that reads nothing");
        close();
        return;
    }
    queuedBytes_ += frame->size();
    outbox_.push_back(std::move(*frame));
    // writing_ means a write chain is already under way and will reach this frame; a second chain
    // would overlap writes on the socket.
    if (!writing_) {
        writing_ = true;
        asio::post(strand_, [self = shared_from_this()] { self->writeNext(); });
    }
}

void ClientConnection::writeNext() {
    std::lock_guard lock(outMutex_);
    if (!open_ || outbox_.empty()) {
        writing_ = false;
        return;
    }
    // The buffer only refers to the front frame's bytes, so the frame stays in outbox_ until
    // onWritten removes it.
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      asio::bind_executor(strand_, [self = shared_from_this()](
                                                       const std::error_code& error, size_t) {
                          self->onWritten(error);
                      }));
}

void ClientConnection::onWritten(const std::error_code& error) {
    if (error) {
        closeOnStrand();
        return;
    }
    {
        std::lock_guard lock(outMutex_);
        queuedBytes_ -= outbox_.front().size();
        outbox_.pop_front();
        if (outbox_.empty()) {
            writing_ = false;
            sent_.notify_all();
            return;
        }
    }
    // Called after the lock's scope ends, because writeNext takes outMutex_ again.
    writeNext();
}

void ClientConnection::close() {
    {
        std::lock_guard lock(outMutex_);
        // Only the call that turns open_ false posts the close. The change is made under the mutex
        // so that a thread in waitSent cannot miss the wake-up.
        if (!open_.exchange(false))
            return;
        sent_.notify_all();
    }
    asio::post(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

// May run more than once for a connection, for instance from onRead and again from the task
// close() posted; repeating the steps does no harm.
void ClientConnection::closeOnStrand() {
    {
        std::lock_guard lock(outMutex_);
        open_ = false;
        sent_.notify_all();
    }
    std::error_code ignored;
    socket_.close(ignored);
    decoder_ = xpc::FrameDecoder();
    releaseHeld();
}

bool ClientConnection::waitSent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(outMutex_);
    sent_.wait_for(lock, timeout, [this] { return outbox_.empty() || !open_; });
    // Frames left behind by a close stay in outbox_, so a closed connection gives false unless its
    // queue had already emptied.
    return outbox_.empty();
}

size_t ClientConnection::queuedBytes() const {
    std::lock_guard lock(outMutex_);
    return queuedBytes_;
}

}  // namespace quorvane::helper
