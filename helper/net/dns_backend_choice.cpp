/*
 * Tries the system bus only when the resolver file really lies in resolved's directory; if that
 * test or the connection fails, ResolvConfDns is used.
 */
#include "helper/net/dns_backend_choice.h"

#include <climits>
#include <cstdlib>

#include "helper/net/resolv_conf_dns.h"
#include "helper/net/resolved_dns.h"

namespace quorvane::helper::net {

namespace {

bool pointsIntoResolved(const std::string& resolvConf) {
    char target[PATH_MAX] = {};
    if (realpath(resolvConf.c_str(), target) == nullptr) {
        return false;
    }
    // A link to /run/systemd/resolve/stub-resolv.conf passes; a plain file resolves to its own
    // path and does not.
    return std::string(target).starts_with("/run/systemd/resolve/");
}

}  // namespace

std::unique_ptr<DnsBackend> chooseDnsBackend(const std::string& resolvConf) {
    if (pointsIntoResolved(resolvConf)) {
        if (auto bus = connectResolvedBus()) {
            return std::make_unique<ResolvedDns>(std::move(bus));
        }
    }
    return std::make_unique<ResolvConfDns>(resolvConf);
}

}  // namespace quorvane::helper::net
