/*
 * Turns the command line into an Options value or a single error text. parse_options() walks the
 * arguments, treats --relay as the one flag without a value, and looks up every other name in the
 * value_options() table. The setter found there checks the value and stores it, or returns the
 * error. Rules between options wait for check_combination() at the end, because the options may
 * come in any order.
 */
#include "options.h"

#include <charconv>
#include <functional>
#include <map>

#include "session_cipher.h"

namespace tunnel_peer {
namespace {

// The whole text must be digits: from_chars() takes no leading blank or sign here, and the end
// check refuses a tail. "12" gives 12, while "+12", "12x", an empty text and anything above 64
// bits give nothing.
std::optional<std::uint64_t> parse_u64(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<TunSettings> parse_tun_address(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    auto address = parse_ipv4(std::string_view(text).substr(0, slash));
    auto prefix = parse_u64(text.substr(slash + 1));
    if (!address || !prefix || *prefix > 32)
        return std::nullopt;
    // The name stays empty here, since it comes from --tun; check_combination() fills it in.
    return TunSettings{"", *address, static_cast<int>(*prefix)};
}

using Setter = std::function<std::string(Options&, const std::string&)>;

const std::map<std::string, Setter>& value_options() {
    // Built on the first call and shared afterwards. A setter returns an empty string for success,
    // so every error text must be non-empty.
    static const std::map<std::string, Setter> setters{
        {"--listen",
         [](Options& o, const std::string& v) -> std::string {
             auto e = Endpoint::parse(v);
             if (!e)
                 return "--listen needs ADDR:PORT with an IPv4 address, got \"" + v + "\"";
             o.listen = *e;
             return {};
         }},
        {"--session-id",
         [](Options& o, const std::string& v) -> std::string {
             auto id = parse_u64(v);
             if (!id)
                 return "--session-id needs an unsigned 64-bit number, got \"" + v + "\"";
             o.session_id = *id;
             return {};
         }},
        {"--session-text",
         [](Options& o, const std::string& v) -> std::string {
             o.session_text = v;
             return {};
         }},
        {"--key",
         [](Options& o, const std::string& v) -> std::string {
             // The argument's bytes are the key itself, counted as given with no hex or base64
             // decoding; a non-ASCII character may count as several.
             if (v.size() != SessionCipher::kKeySize)
                 return "--key must be 32 bytes long";
             o.key = v;
             return {};
         }},
        {"--nonce",
         [](Options& o, const std::string& v) -> std::string {
             if (v.size() != SessionCipher::kNonceSize)
                 return "--nonce must be 12 bytes long";
             o.nonce = v;
             return {};
         }},
        {"--tun",
         [](Options& o, const std::string& v) -> std::string {
             // Linux interface names are limited to 15 bytes plus a terminator.
             if (v.empty() || v.size() > 15)
                 return "--tun needs an interface name of 1 to 15 bytes";
             o.tun_name = v;
             return {};
         }},
        {"--tun-address",
         [](Options& o, const std::string& v) -> std::string {
             auto tun = parse_tun_address(v);
             if (!tun)
                 return "--tun-address needs A.B.C.D/PREFIX, got \"" + v + "\"";
             o.tun = *tun;
             return {};
         }},
        {"--server-address",
         [](Options& o, const std::string& v) -> std::string {
             auto e = Endpoint::parse(v);
             if (!e)
                 return "--server-address needs ADDR:PORT, got \"" + v + "\"";
             o.server_address = *e;
             return {};
         }},
        {"--control",
         [](Options& o, const std::string& v) -> std::string {
             if (v.empty())
                 return "--control needs a socket path";
             o.control_path = v;
             return {};
         }},
    };
    return setters;
}

// Takes the options by non-const reference because it also completes the tun settings. The first
// broken rule is the one reported.
std::string check_combination(Options& o, bool have_listen, bool have_session) {
    if (!have_listen)
        return "--listen is required";
    if (!have_session)
        return "--session-id is required";
    if (o.key.has_value() != o.nonce.has_value())
        return "--key and --nonce go together";
    if (o.tun_name.has_value() != o.tun.has_value())
        return "--tun and --tun-address go together";
    // The check above makes sure that tun_name is set whenever tun is.
    if (o.tun)
        o.tun->name = *o.tun_name;
    // The reverse is allowed: --server-address without --relay passes.
    if (o.relay && !o.server_address)
        return "--relay needs --server-address";
    return {};
}

}  // namespace

OptionsResult parse_options(const std::vector<std::string>& args) {
    Options o;
    // Tracked apart from the options because the defaults of listen and session_id cannot be told
    // from given values; --session-id 0 is valid.
    bool have_listen = false;
    bool have_session = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--relay") {
            o.relay = true;
            continue;
        }
        auto setter = value_options().find(name);
        if (setter == value_options().end())
            return {std::nullopt, "unknown option " + name};
        if (i + 1 >= args.size())
            return {std::nullopt, name + " needs a value"};
        // The next argument is taken as the value whatever it looks like: "--control --relay" sets
        // the path to "--relay" and leaves relay off. A repeated option overwrites the earlier
        // value.
        if (auto error = setter->second(o, args[++i]); !error.empty())
            return {std::nullopt, error};
        // name still refers to the option, although i now stands on its value.
        have_listen |= name == "--listen";
        have_session |= name == "--session-id";
    }
    if (auto error = check_combination(o, have_listen, have_session); !error.empty()) {
        return {std::nullopt, error};
    }
    return {o, {}};
}

const char* usage_text() {
    return "usage: test_tunnel_server --listen ADDR:PORT --session-id N [--session-text TEXT]\n"
           "         [--key KEY32 --nonce NONCE12] [--tun NAME --tun-address A.B.C.D/P]\n"
           "         [--relay --server-address ADDR:PORT] [--control SOCKET_PATH]\n";
}

}  // namespace tunnel_peer
