// One accepted client on the local socket: reads frames on its own serial queue (a strand) and
// hands each message to the delegate there, one at a time; writes queued messages in order.
#pragma once

#include <asio.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "helper/core/client_channel.h"
#include "xpc/frame_codec.h"

namespace quorvane::helper {

// The bytes held for partial frames across all connections of one listener. A connection whose
// read takes the total above the limit is closed, so that clients holding large unfinished frames
// cannot take the helper's memory; the limit leaves room for one frame of the largest size.
struct HeldFrameBytes {
    static constexpr size_t kLimit = 3 * size_t{xpc::kMaxFrameBody};
    std::atomic<size_t> total{0};
};

class ClientConnection final : public ClientChannel,
                               public std::enable_shared_from_this<ClientConnection> {
 public:
    using Socket = asio::local::stream_protocol::socket;
    // A client that reads nothing is dropped once this much output waits for it.
    static constexpr size_t kMaxQueuedBytes = 8u * 1024 * 1024;

    static std::shared_ptr<ClientConnection> create(asio::io_context& context, Socket socket,
                                                    ConnectionDelegate& delegate,
                                                    std::shared_ptr<HeldFrameBytes> held);
    ~ClientConnection() override;

    // Starts reading; call once, after the delegate accepted the connection.
    void start();

    void send(const nlohmann::json& message) override;
    bool isOpen() const override { return open_.load(); }
    void close() override;
    bool waitSent(std::chrono::milliseconds timeout) override;
    // Bytes of output waiting to be handed to the system.
    size_t queuedBytes() const;

 private:
    ClientConnection(asio::io_context& context, Socket socket, ConnectionDelegate& delegate,
                     std::shared_ptr<HeldFrameBytes> held);
    // Records what the decoder holds now; false when that takes the total above the limit.
    bool holdDecoderBytes();
    void releaseHeld();
    void readMore();
    void onRead(const std::error_code& error, size_t size);
    void writeNext();
    void onWritten(const std::error_code& error);
    void closeOnStrand();

    asio::strand<asio::io_context::executor_type> strand_;
    Socket socket_;
    ConnectionDelegate& delegate_;
    const std::shared_ptr<HeldFrameBytes> held_;  // shared: a connection may outlive its listener
    size_t heldHere_ = 0;  // this connection's share of held_, touched on the strand only
    xpc::FrameDecoder decoder_;
    std::array<char, 64 * 1024> readBuffer_{};
    std::atomic<bool> open_{true};

    mutable std::mutex outMutex_;
    std::condition_variable sent_;  // the outbox emptied or the connection closed
    std::deque<std::string> outbox_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;
};

}  // namespace quorvane::helper
