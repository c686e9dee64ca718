// The machine's wake from sleep.
#pragma once

#include <functional>

namespace quorvane::app {

class WakeSignal {
 public:
    using Handler = std::function<void()>;
    virtual ~WakeSignal() = default;
    // Starts listening; handler runs on the main thread after every wake.
    virtual void start(Handler handler) = 0;
};

}  // namespace quorvane::app
