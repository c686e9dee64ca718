/*
 * Walks the text one sequence at a time: the lead byte gives the length and the second byte's
 * limits, and any later bytes need only be continuation bytes.
 */
#include "utf8.h"

#include <stdint.h>

/* The length of the sequence led by lead, with the range allowed for its second byte. */
static size_t sequence_length(uint8_t lead, uint8_t* low, uint8_t* high) {
    *low = 0x80;
    *high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0)
            *low = 0xA0; /* overlong */
        if (lead == 0xED)
            *high = 0x9F; /* surrogates */
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0)
            *low = 0x90; /* overlong */
        if (lead == 0xF4)
            *high = 0x8F; /* above U+10FFFF */
        return 4;
    }
    /* Continuation bytes, the leads C0 and C1 (overlong forms only) and F5 upwards cannot start a
       sequence. */
    return 0;
}

int tunnel_utf8_valid(const char* text, size_t length) {
    const uint8_t* bytes = (const uint8_t*)text;
    size_t i = 0;

    while (i < length) {
        uint8_t low, high;
        size_t n = sequence_length(bytes[i], &low, &high);

        /* Guards the reads below. Since i is below length, the subtraction cannot wrap. */
        if (n == 0 || n > length - i)
            return 0;
        if (n > 1 && (bytes[i + 1] < low || bytes[i + 1] > high))
            return 0;
        /* For E2 82 AC, n is 3: 82 was checked above and this loop checks AC. */
        for (size_t k = 2; k < n; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return 0;
        }
        i += n;
    }
    return 1;
}
