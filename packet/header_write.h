/* Writes the 13-byte header without checks; for the library's own builders. */
#ifndef QUORVANE_PACKET_HEADER_WRITE_H
#define QUORVANE_PACKET_HEADER_WRITE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out must have room for 13 bytes. */
void tunnel_write_header(uint8_t* out, uint64_t session_id, uint8_t type, uint16_t tag);

#ifdef __cplusplus
}
#endif

#endif
