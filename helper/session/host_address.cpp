/*
 * Builds a UDP endpoint by trying each accepted form of the host text in turn, and hands resolved
 * addresses to the xpc rule for their family.
 */
#include "helper/session/host_address.h"

#include "xpc/server_address.h"

namespace quorvane::helper {

std::optional<asio::ip::udp::endpoint> numericEndpoint(const std::string& host, uint16_t port) {
    std::error_code error;
    // The error-code overloads keep a host name from throwing, so it falls through to the next
    // form.
    const auto v4 = asio::ip::make_address_v4(host, error);
    if (!error)
        return asio::ip::udp::endpoint(v4, port);
    const auto v6 = asio::ip::make_address_v6(host, error);
    if (!error)
        return asio::ip::udp::endpoint(v6, port);
    // Both names match exactly, in lower case; "Localhost" ends as nullopt.
    if (host == "localhost")
        return asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port);
    if (host == "loopback")
        return asio::ip::udp::endpoint(asio::ip::address_v6::loopback(), port);
    return std::nullopt;
}

bool usableResolvedAddress(const asio::ip::address& address) {
    if (address.is_v4())
        return xpc::usableIpv4(address.to_v4().to_uint());
    return xpc::usableIpv6(address.to_v6().to_bytes());
}

}  // namespace quorvane::helper
