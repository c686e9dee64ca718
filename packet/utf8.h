/* Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF. */
#ifndef QUORVANE_PACKET_UTF8_H
#define QUORVANE_PACKET_UTF8_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 1 when the length bytes at text are valid UTF-8, else 0. */
int tunnel_utf8_valid(const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
