// What the tunnel session needs of the process that runs it: the reporter through which codes and
// texts reach the client, and the code stored last (the read loop lets packets through on it).
// The process makes it before the session and keeps it for the session's life; the session never
// sees the process core itself.
#pragma once

#include <cstdint>

#include "helper/net/helper_reporter.h"

namespace quorvane::helper {

// The serial queue on which the session's socket receives.
inline constexpr const char* kRevQueue = "com.yelto.Quorvane.receQueue";

class SessionHost : public HelperReporter {
 public:
    // The code stored last. Callable from any thread, per packet: it must not block.
    virtual int64_t utunStatus() const = 0;
};

}  // namespace quorvane::helper
