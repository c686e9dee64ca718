#include "frame_codec.h"

#include <algorithm>
#include <cstring>

namespace quorvane::xpc {

using nlohmann::json;

namespace {
// What an emptied buffer keeps for the next frames; more is given back.
constexpr size_t kKeptCapacity = 64 * 1024;

uint32_t lengthField(const char* frame) {
    const auto* head = reinterpret_cast<const unsigned char*>(frame);
    return (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) |
           uint32_t{head[3]};
}
}  // namespace

std::optional<std::string> encodeFrame(const json& message) {
    if (!message.is_object())
        return std::nullopt;
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    if (body.size() > kMaxFrameBody)
        return std::nullopt;
    const auto n = static_cast<uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame.push_back(static_cast<char>((n >> 24) & 0xff));
    frame.push_back(static_cast<char>((n >> 16) & 0xff));
    frame.push_back(static_cast<char>((n >> 8) & 0xff));
    frame.push_back(static_cast<char>(n & 0xff));
    frame += body;
    return frame;
}

const char* toString(FrameError error) {
    switch (error) {
        case FrameError::None:
            return "no error";
        case FrameError::Oversized:
            return "frame length above 4 MiB";
        case FrameError::NotJson:
            return "body is not JSON";
        case FrameError::NotAnObject:
            return "body is not a JSON object";
        case FrameError::TooDeep:
            return "body nests too deeply";
    }
    return "?";
}

bool nestingWithin(const char* data, size_t size, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool plainJsonText(const char* data, size_t size) {
    // The JSON library skips a leading byte-order mark and takes a NUL byte for the end of its
    // input, so "{...}\0anything" would parse; neither belongs in a body.
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    if (size >= 3 && std::memcmp(data, kBom, 3) == 0)
        return false;
    return std::memchr(data, '\0', size) == nullptr;
}

void FrameDecoder::feed(const void* data, size_t size) {
    if (error_ != FrameError::None || size == 0)
        return;
    // Drop consumed bytes before growing, so the buffer stays near one frame's size.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    // Once the length of the frame under way is known, room for all of it is made at once, so
    // that a large frame holds its own size and not the doubling of a growing buffer.
    if (buffered() >= 4) {
        const uint32_t length = lengthField(buffer_.data() + start_);
        if (length <= kMaxFrameBody)
            buffer_.reserve(std::max(start_ + 4 + length, buffer_.size() + size));
    }
    const char* bytes = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

FrameDecoder::Status FrameDecoder::fail(FrameError error) {
    error_ = error;
    std::vector<char>().swap(buffer_);
    start_ = 0;
    return Status::Failed;
}

FrameDecoder::Status FrameDecoder::next(json& message) {
    if (error_ != FrameError::None)
        return Status::Failed;
    if (buffered() < 4)
        return Status::NeedMore;
    const uint32_t length = lengthField(buffer_.data() + start_);
    if (length > kMaxFrameBody)
        return fail(FrameError::Oversized);
    if (buffered() - 4 < length)
        return Status::NeedMore;

    const char* body = buffer_.data() + start_ + 4;
    start_ += 4 + length;
    if (!plainJsonText(body, length))
        return fail(FrameError::NotJson);
    if (!nestingWithin(body, length, kMaxNestingDepth))
        return fail(FrameError::TooDeep);
    json parsed = json::parse(body, body + length, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return fail(FrameError::NotJson);
    if (!parsed.is_object())
        return fail(FrameError::NotAnObject);
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
        if (buffer_.capacity() > kKeptCapacity)
            std::vector<char>().swap(buffer_);
    }
    message = std::move(parsed);
    return Status::Message;
}

}  // namespace quorvane::xpc
