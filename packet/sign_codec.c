/* Signalling packets: the 4-byte sign body 00 00 0A <code> and its SignType table. */
#include <stddef.h>

#include "header_write.h"
#include "tunnel.h"

/* 0x40 is not a code in the table below, so a packet built with it parses back as Unknown. */
enum { SIGN_PACKET_TYPE = 15, OUT_OF_TABLE_CODE = 0x40 };

/* Serves both directions. Both searches stop at the first match, so a type or code listed twice
   would no longer survive a round trip. */
static const struct {
    SignType type;
    uint8_t code;
} sign_codes[] = {
    {Register, 0x02},          {RegisterSuccess, 0x0C}, {Keepalive, 0x08},
    {KeepaliveSuccess, 0x12},  {Reconnect, 0xD8},       {Disconnect, 0x10},
    {DisconnectSuccess, 0x74}, {Reserved107, 0x20},     {Reserved108, 0x84},
};

enum { SIGN_CODE_COUNT = sizeof sign_codes / sizeof sign_codes[0] };

SignType tunnel_parse_sign(const uint8_t* bytes, uint32_t length) {
    /* The length test stands before the byte tests, so a short body is never read past its end. */
    if (!bytes || length < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0x0A)
        return Unknown;
    for (size_t i = 0; i < SIGN_CODE_COUNT; ++i) {
        if (sign_codes[i].code == bytes[3])
            return sign_codes[i].type;
    }
    return Unknown;
}

/* Leaves *code alone when the type is not listed, which lets the caller's preset 0x40 stand. */
static int sign_code(SignType type, uint8_t* code) {
    for (size_t i = 0; i < SIGN_CODE_COUNT; ++i) {
        if (sign_codes[i].type == type) {
            *code = sign_codes[i].code;
            return 0;
        }
    }
    return -1;
}

_TlvData tunnel_sign_packet(uint64_t session_id, uint8_t* output, uint16_t* capacity,
                            SignType type) {
    _TlvData header = {0, 0, 0, 0};
    uint8_t code = OUT_OF_TABLE_CODE;
    int known;

    /* Tested before output, so a call with both pointers null reports 1, not 2. */
    if (!capacity || *capacity < TUNNEL_SIGN_PACKET_LENGTH) {
        header.header_len = 1;
        return header;
    }
    if (!output) {
        header.header_len = 2;
        return header;
    }
    known = sign_code(type, &code) == 0;
    tunnel_write_header(output, session_id, SIGN_PACKET_TYPE, TlvTagSign);
    output[13] = 0x00;
    output[14] = 0x00;
    output[15] = 0x0A;
    output[16] = code;
    *capacity = TUNNEL_SIGN_PACKET_LENGTH;
    /* By now the packet is written and *capacity is 17; only the returned record stays zero for an
       unlisted type. */
    if (!known)
        return header;
    header.session_id = session_id;
    header.type = SIGN_PACKET_TYPE;
    header.tag = TlvTagSign;
    header.header_len = TUNNEL_HEADER_LENGTH;
    return header;
}
