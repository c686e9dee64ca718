// A blocking client of the helper's socket for tests: speaks the frame codec, reads with limits.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "xpc/frame_codec.h"

namespace quorvane::test {

// Holds one Unix stream connection and turns its bytes into JSON messages. Sending encodes a
// message into a frame and pushes it out whole. Reading first asks the decoder for a message it
// already holds, and goes to the socket through fill() when more bytes are needed. fill() also
// notes the end of the stream, which waitClosed() reports, and what arrives meanwhile stays in the
// decoder for a later read().
class TestClient {
 public:
    TestClient() = default;
    // A copy would hold the same descriptor, and both destructors would close it.
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient() { close(); }

    bool connect(const std::string& path) {
        close();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminating null must fit too: on Linux, where sun_path has 108 bytes, the longest
        // accepted path is 107.
        if (path.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close();
            return false;
        }
        return true;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second close() harmless; a stale number could by then belong to another file.
        fd_ = -1;
    }
    bool sendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // A stream socket may take only part of the bytes, so the loop goes on from done.
            // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end
            // the test process.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(const nlohmann::json& message) {
        const auto frame = xpc::encodeFrame(message);
        return frame && sendRaw(*frame);
    }
    // The next message within timeout; nothing on timeout, end of stream or a bad frame.
    std::optional<nlohmann::json> read(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            nlohmann::json message;
            // Asked before closed_ is looked at, so messages kept by waitClosed() can still be
            // read after the end of the stream.
            const auto status = decoder_.next(message);
            if (status == xpc::FrameDecoder::Status::Message)
                return message;
            if (status == xpc::FrameDecoder::Status::Failed || closed_)
                return std::nullopt;
            if (!fill(deadline))
                return std::nullopt;
        }
    }
    // The next message that has the given top-level key.
    std::optional<nlohmann::json> readWith(const char* key, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            // Messages without the key are dropped, and each read gets only the time left: after
            // 300 ms of a 1000 ms timeout, 700 ms.
            auto message = read(left);
            if (!message)
                return std::nullopt;
            if (message->contains(key))
                return message;
        }
    }
    // Whether the helper closed the connection within timeout (reading and keeping what comes).
    bool waitClosed(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            if (!fill(deadline))
                break;
        }
        return closed_;
    }
    size_t bytesReceived() const { return received_; }
    int fd() const { return fd_; }

 private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // A hang-up also wakes poll, and recv then gives 0.
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received_ += static_cast<size_t>(n);
        // One chunk may hold part of a frame or several frames, so callers loop.
        decoder_.feed(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    size_t received_ = 0;
    xpc::FrameDecoder decoder_;
};

}  // namespace quorvane::test
