#include "helper/core/client_registry.h"

#include <unistd.h>

#include <algorithm>

#include "xpc/messages.h"

namespace quorvane::helper {

void ClientRegistry::accept(const std::shared_ptr<ClientChannel>& connection) {
    if (!connection)
        return;
    // Holding the status lock across both steps means a code stored after the client has read
    // its hello always reaches this connection (while it is the newest).
    std::lock_guard status(statusMutex_);
    connection->send(xpc::helloMessage(static_cast<int64_t>(::getpid())));
    std::vector<std::shared_ptr<ClientChannel>> beyondTheLimit;
    {
        std::lock_guard lock(clientsMutex_);
        pruneLocked();
        while (clients_.size() >= kMaxConnections) {
            if (auto oldest = clients_.front().lock())
                beyondTheLimit.push_back(std::move(oldest));
            clients_.erase(clients_.begin());
        }
        clients_.push_back(connection);
    }
    for (const auto& oldest : beyondTheLimit)
        oldest->close();
}

void ClientRegistry::pruneLocked() const {
    std::erase_if(clients_, [](const std::weak_ptr<ClientChannel>& held) {
        const auto connection = held.lock();
        return !connection || !connection->isOpen();
    });
}

std::shared_ptr<ClientChannel> ClientRegistry::newest() const {
    std::lock_guard lock(clientsMutex_);
    pruneLocked();
    // A connection may close between the pruning and here: the next one before it serves then.
    for (auto held = clients_.rbegin(); held != clients_.rend(); ++held) {
        if (auto connection = held->lock(); connection && connection->isOpen())
            return connection;
    }
    return nullptr;
}

bool ClientRegistry::anyOpen() const {
    return newest() != nullptr;
}

void ClientRegistry::setUtunStatus(int64_t code) {
    std::lock_guard lock(statusMutex_);
    // Stored first: the read loop lets packets through on the stored code, so the application
    // never sees "connected" before packets flow.
    utunStatus_ = code;
    if (auto client = newest())
        client->send(xpc::connectStauteMessage(code));
}

void ClientRegistry::setConnectDic(const nlohmann::json& logDictionary) {
    // Under the status lock as well: a text sent after a client has read its hello reaches it.
    std::lock_guard lock(statusMutex_);
    if (auto client = newest())
        client->send(xpc::connectDicMessage(logDictionary));
}

}  // namespace quorvane::helper
