// Picks resolved when /etc/resolv.conf points into its run directory and it answers on the
// system bus, else the resolv.conf rewrite.
#pragma once

#include <memory>
#include <string>

#include "helper/net/dns_backend.h"

namespace quorvane::helper::net {

std::unique_ptr<DnsBackend> chooseDnsBackend(const std::string& resolvConf = kResolvConfPath);

}  // namespace quorvane::helper::net
