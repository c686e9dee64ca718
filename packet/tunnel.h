/* The tunnel packet library: wire formats, session cipher handles and the outgoing route filter.
 * A flat C interface of pointers, lengths and integer results; usable from C and C++. */
#ifndef QUORVANE_PACKET_TUNNEL_H
#define QUORVANE_PACKET_TUNNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define TUNNEL_ENUM_BASE : int32_t
#else
#define TUNNEL_ENUM_BASE
#endif

/* Header tags. */
enum { TlvTagData = 222, TlvTagSign = 111 };

/* Bytes of the wire header and of a signalling packet (header and 4-byte sign body). */
enum { TUNNEL_HEADER_LENGTH = 13, TUNNEL_SIGN_PACKET_LENGTH = 17, TUNNEL_TAG_LENGTH = 16 };

/* The 13-byte packet header, fields in wire order, host byte order. All zero means "no header". */
typedef struct _TlvData {
    uint64_t session_id;
    uint8_t type;
    uint16_t tag;
    uint16_t header_len;
} _TlvData;

/* Signalling messages. Any 32-bit value may be passed; values outside 100..108 build code 0x40. */
typedef enum SignType TUNNEL_ENUM_BASE {
    Register = 100,
    RegisterSuccess = 101,
    Keepalive = 102,
    KeepaliveSuccess = 103,
    Reconnect = 104,
    Disconnect = 105,
    DisconnectSuccess = 106,
    Reserved107 = 107,
    Reserved108 = 108,
    Unknown = 109
} SignType;

/* A session cipher handle: kind 9 with cipher state, kind 0 without (state is then null).
 * A handle never changes after tunnel_new made it. */
typedef struct _Hander {
    uint8_t kind;
    void* state;
} _Hander;

/* Reads a header from the first 13 bytes. Null or fewer than 13 bytes gives the all-zero record.
 * No field is validated: the caller checks header_len against the datagram. */
_TlvData tunnel_parse_header(const uint8_t* bytes, uint32_t length);

/* Writes a 13-byte header. *capacity is the room in output on entry and 13 on success. A null
 * output or capacity, or a capacity below 13, writes nothing and gives the all-zero record. */
_TlvData tunnel_data_header(uint64_t session_id, uint8_t type, uint16_t tag, uint8_t* output,
                            uint16_t* capacity);

/* Reads a 4-byte sign body (trailing bytes ignored). Anything not in the table gives Unknown. */
SignType tunnel_parse_sign(const uint8_t* bytes, uint32_t length);

/* Writes a 17-byte signalling packet. A null capacity or one below 17 writes nothing and gives
 * header_len 1; a null output gives header_len 2. A type outside 100..108 writes code 0x40 and
 * gives the all-zero record. */
_TlvData tunnel_sign_packet(uint64_t session_id, uint8_t* output, uint16_t* capacity,
                            SignType type);

/* Makes a handle from zero-terminated UTF-8 texts; never null. Only "chacha20" with a 32-byte key
 * and a 12-byte nonce seals and opens; other valid input gives a handle that produces nothing. */
_Hander* tunnel_new(const char* algorithm, const char* key, const char* nonce);

/* Releases a handle from tunnel_new, wiping its key. Null is ignored. */
void tunnel_free(_Hander* handle);

/* Filters and seals one IPv4 packet into output (room for length + 16 bytes).
 * Returns length + 16 (also stored in *output_length); 0 when nothing is produced (null
 * argument, handle without a usable cipher: *output_length is then 0 unless an argument was
 * null); -1 for a packet that is not IPv4 (shorter than 20 bytes, version not 4, or longer than
 * 65535 bytes); -2 for a destination in the disableroutes set; -3 for one outside the routes set.
 * On -1, -2 and -3 neither output nor *output_length is touched. */
int32_t tunnel_encrypt(const _Hander* handle, const uint8_t* packet, uint32_t length,
                       uint8_t* output, uint32_t* output_length);

/* Opens a sealed payload into output (room for length - 16 bytes). *output_length is the
 * plaintext length, or 0 when the payload does not open; output is then untouched. A null
 * argument returns at once without writing. */
void tunnel_decrypt(const _Hander* handle, const uint8_t* payload, uint32_t length, uint8_t* output,
                    uint32_t* output_length);

/* Process-wide values. Return 0 on success, -1 for a null argument or a list whose tag does not
 * verify (the earlier set then stays). -11 is kept in the result table for a user name value
 * that cannot be read; it does not arise in this implementation. */
int32_t tunnel_set_username(const char* username);
int32_t tunnel_set_route_keys(const char* routes_tag, const char* disable_routes_tag);
int32_t tunnel_set_routes(const char* list);
int32_t tunnel_set_disable_routes(const char* list);

/* The sum of two integers, wrapping on overflow. */
int32_t tunnel_add(int32_t a, int32_t b);

#undef TUNNEL_ENUM_BASE
#ifdef __cplusplus
}
#endif

#endif
