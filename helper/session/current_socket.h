// The session's current UDP socket, replaced from any thread and read by the data path without a
// lock. Each replacement moves a generation; a sending thread keeps its own reference in a
// Cache and takes the lock only when the generation has moved since its last packet, so a packet
// costs one atomic load here. A cached socket that has been replaced is closed: what is sent on
// it is dropped, and it lives (its descriptor open, never reused) until the cache lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "helper/session/session_socket.h"

namespace quorvane::helper {

class CurrentSocket {
 public:
    // Installs fresh (null for none) and gives back the socket it replaces; any thread.
    std::shared_ptr<SessionSocket> replace(std::shared_ptr<SessionSocket> fresh);
    // The socket now installed; any thread, under the lock.
    std::shared_ptr<SessionSocket> get() const;

    // One thread's reference to the current socket. Not shared between threads.
    class Cache {
     public:
        explicit Cache(const CurrentSocket& source) : source_(&source) {}
        // The current socket, or null; valid until the next call or the cache's end.
        SessionSocket* get();

     private:
        const CurrentSocket* source_;
        uint64_t seen_ = 0;
        std::shared_ptr<SessionSocket> socket_;
    };

 private:
    mutable std::mutex mutex_;
    std::shared_ptr<SessionSocket> socket_;
    // Moved (under mutex_) by every replacement; starts at 1 so that a new cache looks once.
    std::atomic<uint64_t> generation_{1};
};

}  // namespace quorvane::helper
