// What the tunnel session needs of the process that runs it: the scheduler, the session lock,
// the stored status code, and the reporter through which codes and texts reach the client. The
// process core implements it and owns the session; the session never sees the core itself.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/scheduler.h"
#include "helper/net/helper_reporter.h"

namespace quorvane::helper {

// The session lock: taken by connect:, disconnect and the UDP reset, and by the exit path.
using SessionLock = std::recursive_timed_mutex;

// The serial queue on which the session's socket receives.
inline constexpr const char* kRevQueue = "com.yelto.Quorvane.receQueue";

class SessionHost : public HelperReporter {
 public:
    virtual Scheduler& scheduler() = 0;
    virtual SessionLock& sessionLock() = 0;
    // The code stored last.
    virtual int64_t utunStatus() const = 0;
};

}  // namespace quorvane::helper
