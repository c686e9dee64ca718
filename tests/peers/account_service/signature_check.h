// The service's own check of a request's "sign", written apart from the application's signing code
// so that a fault on one side does not hide in the other.
#pragma once

#include <map>
#include <string>

namespace account_service {

// Every parameter but "sign", keys ordered by their lower-case forms, "/" in values as "\/", then
// every line feed as "\n"; HMAC-SHA256 under key, lower-case hex.
std::string expectedSign(const std::map<std::string, std::string>& parameters,
                         const std::string& key);

// The text that is signed (for diagnostics in the request log).
std::string signedText(const std::map<std::string, std::string>& parameters);

// HMAC-SHA256 as lower-case hex.
std::string hmacSha256Hex(const std::string& key, const std::string& message);

}  // namespace account_service
