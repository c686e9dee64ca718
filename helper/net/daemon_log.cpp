#include "helper/net/daemon_log.h"

#include <unistd.h>

#include <string>

namespace quorvane::helper {

void daemonLog(std::string_view text) {
    std::string line = "com.yelto.Quorvane.Helper: ";
    line.append(text);
    line.push_back('\n');
    // One write per line, so lines from several threads do not interleave.
    const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace quorvane::helper
