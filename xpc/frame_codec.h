// Framing of the local socket: a 4-byte big-endian length, then that many bytes of one UTF-8 JSON
// object with nothing after it but JSON whitespace. Pure functions over bytes; the callers own the
// sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::xpc {

// The largest body a peer accepts (4 MiB).
inline constexpr uint32_t kMaxFrameBody = 4u * 1024 * 1024;
// Arrays and objects nested deeper than this are refused: the JSON library copies and compares
// values recursively, so a deep body could exhaust the stack.
inline constexpr int kMaxNestingDepth = 64;

// The frame for one object; nothing when message is not an object or its text exceeds the limit.
// Invalid UTF-8 in strings is replaced, never thrown on.
std::optional<std::string> encodeFrame(const nlohmann::json& message);

enum class FrameError {
    None,
    Oversized,    // the length field is above kMaxFrameBody
    NotJson,      // the body is not valid UTF-8 JSON
    NotAnObject,  // the body is JSON but not an object
    TooDeep,      // nesting deeper than kMaxNestingDepth
};
const char* toString(FrameError error);

// Decodes frames from a byte stream that arrives in pieces of any size. After an error the
// decoder stays failed; the connection is to be closed.
class FrameDecoder {
 public:
    enum class Status { NeedMore, Message, Failed };

    void feed(const void* data, size_t size);
    // The next complete message, if one is buffered.
    Status next(nlohmann::json& message);
    FrameError error() const { return error_; }
    size_t buffered() const { return buffer_.size() - start_; }
    // The memory held for buffered bytes; released once a large frame has been consumed.
    size_t held() const { return buffer_.capacity(); }

 private:
    Status fail(FrameError error);

    std::vector<char> buffer_;
    size_t start_ = 0;
    FrameError error_ = FrameError::None;
};

// Whether the body holds no byte that the JSON library would skip or stop at instead of refusing:
// a leading byte-order mark or a NUL byte anywhere.
bool plainJsonText(const char* data, size_t size);

// Whether the JSON text nests arrays and objects at most maxDepth deep (strings are skipped).
bool nestingWithin(const char* data, size_t size, int maxDepth);

}  // namespace quorvane::xpc
