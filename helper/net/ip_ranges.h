// Finds dotted-IPv4-looking texts: four runs of one to three digits joined by dots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::helper::net {

// All non-overlapping matches of \d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3} in text order. The numbers
// are not range-checked (999.1.2.3 matches).
std::vector<std::string> findIPRanges(std::string_view text);

}  // namespace quorvane::helper::net
