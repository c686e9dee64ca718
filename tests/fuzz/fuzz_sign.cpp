// The sign parser and builder: any body parses to a SignType of the table or Unknown, and every
// recognised body builds back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    const SignType type = tunnel_parse_sign(copy.data(), static_cast<uint32_t>(size));
    if (type < Register || type > Unknown)
        std::abort();
    if (type != Unknown) {
        uint8_t packet[17];
        uint16_t capacity = sizeof packet;
        const _TlvData header = tunnel_sign_packet(9, packet, &capacity, type);
        if (capacity != 17 || header.header_len != 13 || std::memcmp(packet + 13, data, 4) != 0)
            std::abort();
    }
    // Arbitrary 32-bit values as the type to build.
    if (size >= 4) {
        int32_t value;
        std::memcpy(&value, data, sizeof value);
        uint8_t packet[17];
        uint16_t capacity = static_cast<uint16_t>(size > 4 ? data[4] : 17);
        const uint16_t given = capacity;
        const _TlvData header =
            tunnel_sign_packet(1, packet, &capacity, static_cast<SignType>(value));
        if (given < 17 && (header.header_len != 1 || capacity != given))
            std::abort();
        if (given >= 17 && tunnel_parse_sign(packet + 13, 4) == Unknown && packet[16] != 0x40)
            std::abort();
    }
    return 0;
}
