// The header parser and builder: any bytes parse without reading past the length, and a
// written header parses back to the record the builder returned.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the length is caught.
    std::vector<uint8_t> copy(data, data + size);
    const _TlvData parsed = tunnel_parse_header(copy.data(), static_cast<uint32_t>(size));
    if (size < 13 && (parsed.session_id | parsed.type | parsed.tag | parsed.header_len) != 0)
        std::abort();

    if (size >= 13) {
        uint8_t out[13];
        uint16_t capacity = sizeof out;
        const _TlvData written =
            tunnel_data_header(parsed.session_id, parsed.type, parsed.tag, out, &capacity);
        const _TlvData back = tunnel_parse_header(out, capacity);
        if (capacity != 13 || back.session_id != written.session_id || back.type != written.type ||
            back.tag != written.tag || back.header_len != 13)
            std::abort();
        if (std::memcmp(out, copy.data(), 11) != 0)
            std::abort();
    }
    uint16_t small = static_cast<uint16_t>(size % 13);
    uint8_t room[13];
    const _TlvData refused = tunnel_data_header(1, 2, 3, room, &small);
    if (refused.header_len != 0 || small != size % 13)
        std::abort();
    return 0;
}
