/*
 * Swaps and reads the session's socket through one SharedValue, so a sender's Cache picks up
 * whatever replace installed last.
 */
#include "helper/session/current_socket.h"

#include <utility>

namespace quorvane::helper {

std::shared_ptr<SessionSocket> CurrentSocket::replace(std::shared_ptr<SessionSocket> fresh) {
    return socket_.exchange(std::move(fresh));
}

std::shared_ptr<SessionSocket> CurrentSocket::get() const {
    return socket_.load();
}

SessionSocket* CurrentSocket::Cache::get() {
    return cache_.get(*source_).get();
}

}  // namespace quorvane::helper
