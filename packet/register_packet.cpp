/*
 * Writes the Register packet into the caller's buffer: a header for session 0 first, then the
 * random number over its start, the fixed body and the text.
 */
#include "register_packet.h"

#include <cstring>

#include "header_write.h"
#include "tunnel.h"

namespace tunnel {

std::size_t write_register_packet(std::span<std::uint8_t> out, std::uint32_t random,
                                  std::string_view session_text) {
    const std::size_t length = kRegisterFixedBytes + session_text.size();
    if (out.size() < length)
        return 0;
    // The first eight bytes are the random number little-endian, in place of a session identifier.
    tunnel_write_header(out.data(), 0, 0, TlvTagSign);
    // Runs after the header write, which would otherwise put zeros back over these bytes.
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random >> (8 * i));
    static constexpr std::uint8_t kBody[4] = {0x00, 0x00, 0x0A, 0x02};
    std::memcpy(out.data() + TUNNEL_HEADER_LENGTH, kBody, sizeof kBody);
    // An empty view may hold a null pointer, which memcpy does not accept.
    if (!session_text.empty())
        std::memcpy(out.data() + kRegisterFixedBytes, session_text.data(), session_text.size());
    return length;
}

}  // namespace tunnel
