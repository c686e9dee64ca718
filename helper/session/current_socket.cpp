#include "helper/session/current_socket.h"

#include <utility>

namespace quorvane::helper {

std::shared_ptr<SessionSocket> CurrentSocket::replace(std::shared_ptr<SessionSocket> fresh) {
    std::lock_guard lock(mutex_);
    socket_.swap(fresh);
    generation_.fetch_add(1, std::memory_order_release);
    return fresh;
}

std::shared_ptr<SessionSocket> CurrentSocket::get() const {
    std::lock_guard lock(mutex_);
    return socket_;
}

SessionSocket* CurrentSocket::Cache::get() {
    if (source_->generation_.load(std::memory_order_acquire) == seen_)
        return socket_.get();
    std::shared_ptr<SessionSocket> replaced;
    {
        std::lock_guard lock(source_->mutex_);
        replaced = std::exchange(socket_, source_->socket_);
        seen_ = source_->generation_.load(std::memory_order_relaxed);
    }
    // The replaced socket may go here, outside the lock.
    return socket_.get();
}

}  // namespace quorvane::helper
