/* Big- and little-endian loads and stores on unaligned bytes. */
#ifndef QUORVANE_PACKET_BYTE_ORDER_H
#define QUORVANE_PACKET_BYTE_ORDER_H

#include <stdint.h>

/* Built from single bytes, so p needs no alignment. */
static inline uint16_t tunnel_load_be16(const uint8_t* p) {
    return (uint16_t)(((unsigned)p[0] << 8) | p[1]);
}

/* Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a plain
   int would run into the sign bit. */
static inline uint32_t tunnel_load_be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline uint64_t tunnel_load_be64(const uint8_t* p) {
    return ((uint64_t)tunnel_load_be32(p) << 32) | tunnel_load_be32(p + 4);
}

static inline void tunnel_store_be16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static inline void tunnel_store_be64(uint8_t* p, uint64_t v) {
    /* The lowest byte of v comes off first, so the index runs backwards: 0x0102 leaves six zeros,
       then 01 02. */
    for (int i = 7; i >= 0; --i) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

static inline void tunnel_store_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = (uint8_t)v;
        v >>= 8;
    }
}

#endif
