/* The 13-byte packet header: session identifier, type, tag and header length, big-endian. */
#include <stddef.h>

#include "byte_order.h"
#include "header_write.h"
#include "tunnel.h"

/* Session in bytes 0 to 7, type in 8, tag in 9 and 10, header length in 11 and 12. */
void tunnel_write_header(uint8_t* out, uint64_t session_id, uint8_t type, uint16_t tag) {
    tunnel_store_be64(out, session_id);
    out[8] = type;
    tunnel_store_be16(out + 9, tag);
    tunnel_store_be16(out + 11, TUNNEL_HEADER_LENGTH);
}

/* Null or short input gives an all-zero header. Otherwise header_len is whatever bytes 11 and 12
   hold; it is not compared with 13. */
_TlvData tunnel_parse_header(const uint8_t* bytes, uint32_t length) {
    _TlvData header = {0, 0, 0, 0};

    if (!bytes || length < TUNNEL_HEADER_LENGTH)
        return header;
    header.session_id = tunnel_load_be64(bytes);
    header.type = bytes[8];
    header.tag = tunnel_load_be16(bytes + 9);
    header.header_len = tunnel_load_be16(bytes + 11);
    return header;
}

/* *capacity is the room on entry and the bytes written on return. On refusal it and output stay as
   they were, and header_len 0 tells the caller. */
_TlvData tunnel_data_header(uint64_t session_id, uint8_t type, uint16_t tag, uint8_t* output,
                            uint16_t* capacity) {
    _TlvData header = {0, 0, 0, 0};

    if (!output || !capacity || *capacity < TUNNEL_HEADER_LENGTH)
        return header;
    tunnel_write_header(output, session_id, type, tag);
    *capacity = TUNNEL_HEADER_LENGTH;
    header.session_id = session_id;
    header.type = type;
    header.tag = tag;
    header.header_len = TUNNEL_HEADER_LENGTH;
    return header;
}
