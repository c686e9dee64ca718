/* tunnel_add: part of the published interface; nothing in the system calls it. */
#include "tunnel.h"

int32_t tunnel_add(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
