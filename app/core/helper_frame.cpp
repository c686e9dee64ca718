/*
 * Encodes a message once and releases the frame only if its body, measured after the four-byte
 * length field, keeps to the nesting limit.
 */
#include "helper_frame.h"

#include "xpc/frame_codec.h"

namespace quorvane::app {

std::optional<std::string> frameForHelper(const nlohmann::json& message) {
    auto frame = xpc::encodeFrame(message);
    if (!frame)
        return std::nullopt;
    constexpr size_t kLengthField = 4;
    if (!xpc::nestingWithin(frame->data() + kLengthField, frame->size() - kLengthField,
                            xpc::kMaxNestingDepth))
        return std::nullopt;
    return frame;
}

}  // namespace quorvane::app
