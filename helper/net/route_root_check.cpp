/*
 * Tests the real user, not the effective one, so a set-user-ID start by an ordinary user ends here
 * too; _exit flushes no stdio, hence the fflush.
 */
#include "helper/net/route_root_check.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

namespace quorvane::helper::net {

void requireRootForRoutes() {
    const uid_t real = ::getuid();
    [[maybe_unused]] const int ignored = ::setuid(real);
    if (real == 0) {
        return;
    }
    std::fprintf(stderr, "%s: must be root to alter routing table\n",
                 program_invocation_short_name);
    std::fflush(stderr);
    ::_exit(kNotRootExitStatus);
}

}  // namespace quorvane::helper::net
