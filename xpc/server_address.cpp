#include "xpc/server_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "xpc/ipv4_text.h"

namespace quorvane::xpc {

namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool validLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    });
}

bool validHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);  // a fully qualified name
    if (name.empty() || name.size() > kMaxName)
        return false;
    size_t start = 0;
    std::string_view label;
    while (true) {
        const size_t dot = name.find('.', start);
        label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!validLabel(label))
            return false;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // An all-digit last label is an address the parser refused ("256.1.1.1", "1.2.3"), no name.
    if (std::all_of(label.begin(), label.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return false;
    if (equalsIgnoringCase(name, "localhost") || endsWithIgnoringCase(name, ".localhost") ||
        equalsIgnoringCase(name, "loopback")) {
        return false;
    }
    // The resolver reads shorthand, octal and hexadecimal forms as addresses.
    in_addr ignored{};
    return ::inet_aton(std::string(name).c_str(), &ignored) == 0;
}

}  // namespace

bool usableIpv4(uint32_t address) {
    const uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

bool usableIpv6(const std::array<uint8_t, 16>& address) {
    if (address[0] == 0xFF)
        return false;  // multicast
    if (address[0] == 0xFE && (address[1] & 0xC0) == 0x80)
        return false;  // link-local
    return std::any_of(address.begin(), address.begin() + 10, [](uint8_t b) { return b != 0; });
}

bool usableServerHost(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return false;
    if (const auto v4 = parseAddress(text))
        return usableIpv4(*v4);
    std::array<uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, std::string(text).c_str(), v6.data()) == 1)
        return usableIpv6(v6);
    return validHostName(text);
}

}  // namespace quorvane::xpc
