/*
 * Walks the text with an unanchored pattern, so 1234.1.1.1 yields 234.1.1.1.
 */
#include "helper/net/ip_ranges.h"

#include <regex>

namespace quorvane::helper::net {

std::vector<std::string> findIPRanges(std::string_view text) {
    static const std::regex pattern(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
    std::vector<std::string> matches;
    // The regex iterators point into this copy, which has to outlive the loop.
    const std::string subject(text);
    for (auto it = std::sregex_iterator(subject.begin(), subject.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        matches.push_back(it->str());
    }
    return matches;
}

}  // namespace quorvane::helper::net
