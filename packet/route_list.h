// Route-list texts: items joined with ",", verified by an HMAC-SHA256 tag, parsed into a set.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "route_set.h"

namespace tunnel {

// The text without the commas at either end.
std::string_view trim_list(std::string_view text);

// The list's tag: hmac_sha256_hex of the trimmed text under the user name's bytes followed by
// the route-list key of the build.
std::string route_list_tag(std::string_view user_name, std::string_view trimmed);

// Byte-for-byte comparison of a computed and a stored tag, in constant time for equal lengths.
bool tags_equal(std::string_view computed, std::string_view stored);

// Every item of the trimmed text that is a dotted IPv4 address with an optional prefix from 0 to
// 32 adds its network's range; any other item (an empty one included) adds nothing.
RouteSet parse_route_list(std::string_view trimmed);

}  // namespace tunnel
