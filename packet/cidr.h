/* Strict IPv4 address and CIDR parsing, shared by the packet filter and the helper's network
 * set-up. */
#ifndef QUORVANE_PACKET_CIDR_H
#define QUORVANE_PACKET_CIDR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parses a dotted IPv4 address exactly as inet_pton(AF_INET) accepts it (four decimal parts,
 * no leading zeros, no spaces). text need not be zero-terminated. On success stores the address
 * in host byte order and returns 0; otherwise returns -1 and leaves *address alone. */
int tunnel_parse_ipv4(const char* text, size_t length, uint32_t* address);

/* Parses "a.b.c.d/p" with p a decimal prefix from 0 to 32 (no sign, no leading zero), or a bare
 * address as a /32. Host bits are cleared. On success stores the network address (host order)
 * and the prefix and returns 0; otherwise returns -1 and stores nothing. */
int tunnel_parse_cidr(const char* text, size_t length, uint32_t* network, uint8_t* prefix);

#ifdef __cplusplus
}
#endif

#endif
