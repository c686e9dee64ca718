// DNS through systemd-resolved: the tunnel's link gets the servers and the "~." domain.
#pragma once

#include <functional>
#include <memory>

#include "helper/net/dns_backend.h"
#include "helper/net/resolved_bus.h"

namespace quorvane::helper::net {

class ResolvedDns : public DnsBackend {
 public:
    using IndexLookup = std::function<int(const std::string&)>;
    // indexOf defaults to if_nametoindex.
    explicit ResolvedDns(std::unique_ptr<ResolvedBus> bus, IndexLookup indexOf = {});

    std::string name() const override { return "resolved"; }
    std::vector<std::string> deviceDns(const std::string& interface) override;
    std::optional<JournalEntry> plan(const std::string& interface,
                                     const std::vector<std::string>& servers,
                                     const JournalEntry* pending, std::string* error) override;
    std::string apply(const JournalEntry& change) override;
    // A link's settings vanish with the link: a gone link leaves nothing to undo.
    UndoResult undo(const JournalEntry& change) override;

 private:
    std::unique_ptr<ResolvedBus> bus_;
    IndexLookup indexOf_;
};

}  // namespace quorvane::helper::net
