// The helper's accepted clients and what reaches them. Status codes and progress texts go to the
// newest connection that is still open; when it closes they go to the one before it. The code
// stored last is kept whether or not a client hears it. The process makes the registry first:
// the network set-up, the session and the HelperTool all report through it, and it calls none
// of them. At most kMaxConnections open clients are held: a new one beyond that closes the
// oldest, since the newest client is the one served.
//
// Thread-safe: connections are accepted on the listener's queue, codes and texts come from any
// thread. A code is stored and sent under one lock, so codes reach a client in the order in which
// they were stored. Sending never blocks (a client's connection queues what it is given).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/core/client_channel.h"
#include "helper/session/session_host.h"
#include "xpc/utun_status.h"

namespace quorvane::helper {

class ClientRegistry final : public SessionHost {
 public:
    static constexpr size_t kMaxConnections = 8;

    // Sends the connection its hello, then makes it the newest client: no code or text reaches
    // it before the hello. The registry holds the connection weakly and closes the oldest ones
    // beyond kMaxConnections.
    void accept(const std::shared_ptr<ClientChannel>& connection);
    // The newest open connection; null when none is open.
    std::shared_ptr<ClientChannel> newest() const;
    // Whether any accepted connection is still open.
    bool anyOpen() const;

    // SessionHost. Without an open client a code is only stored and a text is lost.
    void setUtunStatus(int64_t code) override;
    void setConnectDic(const nlohmann::json& logDictionary) override;
    int64_t utunStatus() const override { return utunStatus_.load(); }

 private:
    // Drops the connections that are gone or closed.
    void pruneLocked() const;

    std::mutex statusMutex_;  // orders codes and texts, and the hello before them
    mutable std::mutex clientsMutex_;
    mutable std::vector<std::weak_ptr<ClientChannel>> clients_;  // oldest first
    std::atomic<int64_t> utunStatus_{xpc::UtunStatusNotConnected};
};

}  // namespace quorvane::helper
