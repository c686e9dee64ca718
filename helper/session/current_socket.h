// The session's current UDP socket, replaced from any thread and read by the data path without a
// lock. A sending thread keeps its own reference in a Cache and takes the lock only when the socket
// has been replaced since its last packet, so a packet costs one atomic load here. A cached socket
// that has been replaced is closed: what is sent on it is dropped, and it lives (its descriptor
// open, never reused) until the cache lets go.
#pragma once

#include <memory>

#include "helper/session/session_socket.h"
#include "shared_value.h"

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
        explicit Cache(const CurrentSocket& source) : source_(&source.socket_) {}
        // The current socket, or null; valid until the next call or the cache's end.
        SessionSocket* get();

     private:
        const tunnel::SharedValue<SessionSocket>* source_;
        tunnel::SharedValue<SessionSocket>::Cache cache_;
    };

 private:
    tunnel::SharedValue<SessionSocket> socket_;
};

}  // namespace quorvane::helper
