// DNS through /etc/resolv.conf, rewritten in place; its bytes before are kept in the journal.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "helper/net/dns_backend.h"

namespace quorvane::helper::net {

class ResolvConfDns : public DnsBackend {
 public:
    explicit ResolvConfDns(std::string resolvConfPath);

    std::string name() const override { return "resolv.conf"; }
    std::string resolvConfPath() const override { return path_; }
    std::vector<std::string> deviceDns(const std::string& interface) override;
    std::optional<JournalEntry> plan(const std::string& interface,
                                     const std::vector<std::string>& servers,
                                     const JournalEntry* pending, std::string* error) override;
    std::string apply(const JournalEntry& change) override;
    UndoResult undo(const JournalEntry& change) override;

 private:
    std::string path_;
    std::mutex mutex_;
    // While the tunnel's servers are in place, the system's own file as it was before.
    std::optional<std::string> saved_;
};

// The addresses of a resolver file's "nameserver" lines, in order.
std::vector<std::string> nameserversOf(const std::string& text);

// The first line of every text the helper writes into the resolver file: these two around the
// tunnel's interface name.
inline constexpr const char* kTunnelTextStart = "# DNS of the ";
inline constexpr const char* kTunnelTextEnd = " tunnel; restored when the tunnel closes";

// The file in place is never renamed over: it may be a bind mount or held open.
std::string writeInPlace(const std::string& path, const std::string& bytes);
// Whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace quorvane::helper::net
