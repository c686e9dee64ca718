// DNS through /etc/resolv.conf, rewritten in place with its bytes saved under the runtime dir.
#pragma once

#include <optional>
#include <string>

#include "dns_backend.h"

namespace quorvane::helper::net {

class ResolvConfDns : public DnsBackend {
 public:
    ResolvConfDns(std::string resolvConfPath, std::string runtimeDir);

    std::string name() const override { return "resolv.conf"; }
    std::vector<std::string> deviceDns(const std::string& interface) override;
    std::string apply(const std::string& interface,
                      const std::vector<std::string>& servers) override;
    std::string revert(const std::string& interface) override;
    void cleanUpLeftovers() override;

    std::string backupPath() const;

 private:
    // The file in place is never renamed over: it may be a bind mount or held open.
    static std::string writeInPlace(const std::string& path, const std::string& bytes);
    std::string saveBackup(const std::string& bytes) const;

    std::string path_;
    std::string runtimeDir_;
};

// The addresses of a resolver file's "nameserver" lines, in order.
std::vector<std::string> nameserversOf(const std::string& text);

// Whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace quorvane::helper::net
