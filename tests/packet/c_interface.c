/* The interface compiles as C and its records are plain values. */
#include "c_interface.h"

#include "tunnel.h"

/* Builds a keepalive packet for session 3, parses its header and the body behind it, then checks a
   cipher handle and an addition, joining all the results into one value. */
int c_interface_round_trip(void) {
    uint8_t packet[TUNNEL_SIGN_PACKET_LENGTH];
    uint16_t capacity = sizeof packet;
    _TlvData header = tunnel_sign_packet(3, packet, &capacity, Keepalive);
    _TlvData parsed = tunnel_parse_header(packet, capacity);
    SignType sign = tunnel_parse_sign(packet + TUNNEL_HEADER_LENGTH, 4);
    _Hander* handle = tunnel_new("chacha20", "0123456789abcdef0123456789abcdef", "abcdefghijkl");
    /* Copied out because the handle is freed before the comparison. */
    int kind = handle->kind;

    tunnel_free(handle);
    return header.session_id == parsed.session_id && parsed.tag == TlvTagSign &&
           sign == Keepalive && kind == 9 && tunnel_add(2, 2) == 4;
}
