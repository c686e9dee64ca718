/*
 * Turns address text of a given length into host-order integers. The CIDR parser cuts the text at
 * the first slash, gives the right side to the prefix parser and the left side to the address
 * parser, and stores its results only after both have succeeded.
 */
#include "cidr.h"

#include <arpa/inet.h>
#include <string.h>

/* "255.255.255.255" is the longest dotted address. */
enum { MAX_ADDRESS_TEXT = 15 };

int tunnel_parse_ipv4(const char* text, size_t length, uint32_t* address) {
    char buffer[MAX_ADDRESS_TEXT + 1];
    struct in_addr parsed;

    /* At most 15 characters pass, which leaves the buffer's last byte for the terminator. */
    if (!text || !address || length == 0 || length > MAX_ADDRESS_TEXT)
        return -1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    if (strlen(buffer) != length) /* an embedded NUL */
        return -1;
    if (inet_pton(AF_INET, buffer, &parsed) != 1)
        return -1;
    *address = ntohl(parsed.s_addr);
    return 0;
}

static int parse_prefix(const char* text, size_t length, uint8_t* prefix) {
    unsigned value = 0;

    if (length == 0 || length > 2)
        return -1;
    /* "0" passes, but "00" and "08" are refused. */
    if (length == 2 && text[0] == '0')
        return -1;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (unsigned)(text[i] - '0');
    }
    if (value > 32)
        return -1;
    *prefix = (uint8_t)value;
    return 0;
}

int tunnel_parse_cidr(const char* text, size_t length, uint32_t* network, uint8_t* prefix) {
    const char* slash;
    size_t address_length = length;
    uint8_t bits = 32;
    uint32_t address;

    if (!text || !network || !prefix)
        return -1;
    slash = memchr(text, '/', length);
    if (slash) {
        address_length = (size_t)(slash - text);
        if (parse_prefix(slash + 1, length - address_length - 1, &bits) != 0)
            return -1;
    }
    if (tunnel_parse_ipv4(text, address_length, &address) != 0)
        return -1;
    *network = bits == 0 ? 0 : address & (0xFFFFFFFFu << (32 - bits));
    *prefix = bits;
    return 0;
}
