/*
 * Recomputes the signature a client should have sent: signedText turns the parameters into one
 * canonical JSON-like text, and expectedSign runs it through hmacSha256Hex. The HMAC helper also
 * serves the route tags. The functions share no state, and the text must match the client's byte
 * for byte.
 */
#include "signature_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <vector>

namespace account_service {

namespace {

// Changes ASCII letters only, so the key order does not depend on the locale.
std::string lowered(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string replaceAll(const std::string& text, char what, const std::string& with) {
    std::string out;
    for (char c : text) {
        if (c == what) {
            out += with;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string signedText(const std::map<std::string, std::string>& parameters) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : parameters) {
        if (k != "sign")
            keys.push_back(k);
    }
    // The map's own order is by byte, which puts "Zone" before "app"; compared in lower case,
    // "app" comes first.
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return lowered(a) < lowered(b); });
    std::string text = "{";
    bool first = true;
    for (const std::string& k : keys) {
        if (!first)
            text += ",";
        first = false;
        // A value of a/b is written as "a\/b".
        text += "\"" + k + "\":\"" + replaceAll(parameters.at(k), '/', "\\/") + "\"";
    }
    text += "}";
    return replaceAll(text, '\n', "\\n");
}

std::string hmacSha256Hex(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high half first, so the 32-byte digest becomes 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[mac[i] >> 4];
        hex += digits[mac[i] & 0x0f];
    }
    return hex;
}

std::string expectedSign(const std::map<std::string, std::string>& parameters,
                         const std::string& key) {
    return hmacSha256Hex(key, signedText(parameters));
}

}  // namespace account_service
