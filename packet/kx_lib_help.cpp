/*
 * Holds the state of a tunnel session and uses it to build, seal, open and wrap packets. setDic
 * only stores the dictionary; setupInfo then reads a copy of it and replaces the session, the
 * cipher handles, the encryption flags and the library's route settings. The packet methods load
 * those values without taking the dictionary lock. setSession_num copies the current session
 * number into the relay data, so it has to follow setupInfo. The methods ending in _into write to
 * the caller's buffer, and the ones returning Data are mostly wrappers that allocate it.
 */
#include "kx_lib_help.h"

#include <openssl/rand.h>
#include <quorvane/build_config.h>

#include <algorithm>
#include <cstring>

#include "cidr.h"
#include "digest.h"
#include "register_packet.h"

namespace {

constexpr std::uint8_t kDataPacketType = 15;
constexpr std::uint8_t kRelayProof[tunnel::kRelayProofBytes] = QUORVANE_RELAY_PROOF;
constexpr std::size_t kSignBufferBytes = 2048;

// An entry of the dictionary as text; an entry of another type counts as missing.
const std::string* text_entry(const nlohmann::json& dic, const char* key) {
    const auto it = dic.find(key);
    if (it == dic.end() || !it->is_string())
        return nullptr;
    // Points into dic, so it is good only while dic lives unchanged.
    return it->get_ptr<const std::string*>();
}

// "sessionIDStr": 1 to 20 decimal digits within 64 bits, else 0.
std::uint64_t parse_session_id(const std::string* text) {
    if (!text || text->empty() || text->size() > 20)
        return 0;
    std::uint64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5
        // still fits and gives the largest 64-bit number, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

// A list entry's items, each as its text, joined with ","; nothing when the list is missing.
std::optional<std::string> list_text(const nlohmann::json& dic, const char* key) {
    const auto it = dic.find(key);
    if (it == dic.end() || !it->is_array())
        return std::nullopt;
    // An empty list gives an empty text, which differs from the missing list above.
    std::string text;
    bool first = true;
    for (const auto& item : *it) {
        if (!first)
            text += ',';
        first = false;
        text += item.is_string()
                    ? item.get_ref<const std::string&>()
                    : item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return text;
}

// Borrows the text's storage; a missing entry stays null for the C interface.
const char* c_text(const std::string* text) {
    return text ? text->c_str() : nullptr;
}

const char* c_text(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// Spans over empty data may carry a null pointer, which the C interface takes as "missing".
const std::uint8_t* bytes_of(KXLibHelp::Bytes data) {
    static const std::uint8_t empty = 0;
    return data.empty() ? &empty : data.data();
}

}  // namespace

// The static is initialised once, even when several threads make the first call together.
KXLibHelp& KXLibHelp::shared() {
    static KXLibHelp* instance = new KXLibHelp;  // lives for the process
    return *instance;
}

// Both values are stored first because sessionStr(), host() and the other readers dereference what
// they load without a null test.
KXLibHelp::KXLibHelp() {
    session_str_.store(std::make_shared<const std::string>());
    relay_.store(std::make_shared<const Relay>());
    setupInfo();
}

// Hands out a copy, so the caller reads it without the lock.
nlohmann::json KXLibHelp::dic() const {
    std::lock_guard lock(dic_mutex_);
    return dic_;
}

// Nothing takes effect until setupInfo runs.
void KXLibHelp::setDic(nlohmann::json dic) {
    std::lock_guard lock(dic_mutex_);
    dic_ = std::move(dic);
}

// The loaded pointer keeps the text alive while it is copied, even if setSessionStr replaces it
// meanwhile.
std::string KXLibHelp::sessionStr() const {
    return *session_str_.load();
}

void KXLibHelp::setSessionStr(std::string text) {
    session_str_.store(std::make_shared<const std::string>(std::move(text)));
}

// This, host() and port() report what the last setSession_num stored, which may lag behind
// session_.
std::int64_t KXLibHelp::session_num() const {
    return relay_.load()->target.session_num;
}
std::string KXLibHelp::host() const {
    return relay_.load()->host;
}
std::int32_t KXLibHelp::port() const {
    return relay_.load()->target.port;
}

// Makes one handle for sealing and one for opening from the same values. A null nonce still yields
// handles that are not null, but without state, so packets are then refused and not passed through
// in plain. tunnel_free is the deleter and copes with the static fallback handle.
void KXLibHelp::replace_handles(const std::string& algorithm, const std::string& key,
                                const char* nonce) {
    handle_.store(Handle(tunnel_new(algorithm.c_str(), key.c_str(), nonce), tunnel_free));
    server_handle_.store(Handle(tunnel_new(algorithm.c_str(), key.c_str(), nonce), tunnel_free));
}

void KXLibHelp::setupInfo() {
    try {
        // The copy lives until setup_from returns, which keeps the entry pointers taken there
        // valid.
        setup_from(this->dic());
    } catch (const std::exception&) {
        // Only memory exhaustion can get here; the session keeps what was set so far.
    }
}

void KXLibHelp::setup_from(const nlohmann::json& dic) {
    if (!dic.is_object() || dic.empty())
        return;
    const std::string* session_text = text_entry(dic, "session");
    const std::string* key = text_entry(dic, "tKeyStr");
    const std::string* nonce = text_entry(dic, "nonce");
    const std::string* algorithm_entry = text_entry(dic, "algorithm");
    std::string algorithm = algorithm_entry ? *algorithm_entry : std::string();
    // The text "null" counts as no algorithm.
    if (algorithm == "null")
        algorithm.clear();

    // The session text and number change even when the key turns out to be missing below. A
    // missing or malformed "sessionIDStr" stores 0.
    setSessionStr(session_text ? *session_text : std::string());
    session_.store(parse_session_id(text_entry(dic, "sessionIDStr")));
    if (!key || key->empty())
        return;  // the earlier handles, flags and library values stay
    if (!algorithm.empty())
        replace_handles(algorithm, *key, c_text(nonce));
    // Without an algorithm both flags go off and packets pass unchanged; the earlier handles stay
    // stored but unused.
    need_encrypt_.store(!algorithm.empty());
    need_dencrypt_.store(!algorithm.empty());

    // The results are not looked at: a list that does not verify leaves the earlier set.
    tunnel_set_username(c_text(text_entry(dic, "username")));
    tunnel_set_route_keys(c_text(text_entry(dic, "rkey")), c_text(text_entry(dic, "dkey")));
    // The joined text is a temporary that lives until the call returns.
    tunnel_set_disable_routes(c_text(list_text(dic, "disableroutes")));
    tunnel_set_routes(c_text(list_text(dic, "routes")));
}

// Resets the session number alone; handles, flags, dictionary and relay data stay. sign_type and
// data_header then return nothing until setupInfo stores another number.
void KXLibHelp::cleanAfterDisconnectInfo() {
    session_.store(kNoSession);
}

// Register packets carry the session text and a fresh random number, the other types the numeric
// session. Even Register needs the number to be set. It is loaded once, so the test and the later
// use see the same value.
std::optional<KXLibHelp::Data> KXLibHelp::sign_type(SignType t) const {
    const std::uint64_t session = session_.load();
    if (session == kNoSession)
        return std::nullopt;
    if (t == Register) {
        const std::shared_ptr<const std::string> text = session_str_.load();
        std::uint32_t random = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1)
            return std::nullopt;
        Data packet(tunnel::kRegisterFixedBytes + text->size());
        tunnel::write_register_packet(packet, random, *text);
        return packet;
    }
    std::uint8_t buffer[kSignBufferBytes] = {};
    // Goes in as the room in buffer; its value after the call is taken as the packet's length.
    std::uint16_t capacity = kSignBufferBytes;
    tunnel_sign_packet(session, buffer, &capacity, t);
    return Data(buffer, buffer + capacity);
}

std::optional<KXLibHelp::Data> KXLibHelp::data_header() const {
    Data header(TUNNEL_HEADER_LENGTH);
    if (data_header_into(header) < 0)
        return std::nullopt;
    return header;
}

// Returns the header's 13 bytes as a count, or -1 without a session or with too little room. As
// the room is tested here, tunnel_data_header has no reason to refuse.
std::ptrdiff_t KXLibHelp::data_header_into(std::span<std::uint8_t> out) const {
    const std::uint64_t session = session_.load();
    if (session == kNoSession || out.size() < TUNNEL_HEADER_LENGTH)
        return -1;
    std::uint16_t capacity = TUNNEL_HEADER_LENGTH;
    const _TlvData header =
        tunnel_data_header(session, kDataPacketType, TlvTagData, out.data(), &capacity);
    return header.header_len;
}

// The size is capped because a plain cast would wrap: 2^32 + 5 bytes would count as 5.
_TlvData KXLibHelp::prase_header_data(Bytes datagram) const {
    return tunnel_parse_header(datagram.data(), static_cast<std::uint32_t>(std::min<std::size_t>(
                                                    datagram.size(), UINT32_MAX)));
}

SignType KXLibHelp::prase_sign_data(Bytes payload) const {
    return tunnel_parse_sign(payload.data(), static_cast<std::uint32_t>(std::min<std::size_t>(
                                                 payload.size(), UINT32_MAX)));
}

// Without encryption the result is a plain copy. With it, nothing is returned for a packet that is
// too large, that the route filter holds back or that fails to seal.
std::optional<KXLibHelp::Data> KXLibHelp::kx_self_encrypt_buf(Bytes packet) const {
    if (!need_encrypt_.load() || !handle_.load())
        return Data(packet.begin(), packet.end());
    if (packet.size() > kMaxSealInput)
        return std::nullopt;
    Data sealed(packet.size() + TUNNEL_TAG_LENGTH);
    const std::ptrdiff_t length = kx_encrypt_into(packet, sealed);
    if (length <= 0)
        return std::nullopt;
    // The flag is read again inside kx_encrypt_into. If encryption went off in between, the result
    // is a plain copy, shorter by the tag, and the spare bytes are cut here.
    sealed.resize(static_cast<std::size_t>(length));
    return sealed;
}

std::ptrdiff_t KXLibHelp::kx_encrypt_into(Bytes packet, std::span<std::uint8_t> out) const {
    // The cache belongs to the thread and not to the object, so every call on one thread shares
    // it.
    thread_local tunnel::SharedValue<_Hander>::Cache sealing;
    const Handle& handle = sealing.get(handle_);
    if (!need_encrypt_.load() || !handle) {
        if (out.size() < packet.size())
            return -1;
        std::copy(packet.begin(), packet.end(), out.begin());
        return static_cast<std::ptrdiff_t>(packet.size());
    }
    // Sealing adds the tag, so a 100-byte packet needs 116 bytes of room.
    if (packet.size() > kMaxSealInput || out.size() < packet.size() + TUNNEL_TAG_LENGTH)
        return -1;
    // Starts at 0 because tunnel_encrypt leaves it unwritten when it rejects the packet or the
    // route filter answers.
    std::uint32_t length = 0;
    const std::int32_t result =
        tunnel_encrypt(handle.get(), bytes_of(packet), static_cast<std::uint32_t>(packet.size()),
                       out.data(), &length);
    return result > 0 ? static_cast<std::ptrdiff_t>(length) : -1;
}

KXLibHelp::Data KXLibHelp::kx_self_dencrypt_buf(Bytes payload) const {
    if (!need_dencrypt_.load() || !server_handle_.load())
        return Data(payload.begin(), payload.end());
    // The payload's size is enough either way: a plain copy fills it, while opening needs 16 bytes
    // less. The resize then cuts it to the real length, which is 0 after a failure.
    Data opened(payload.size());
    opened.resize(kx_dencrypt_into(payload, opened));
    return opened;
}

// 0 stands for too little room, a payload that does not open and an empty plaintext alike; callers
// cannot tell them apart.
std::size_t KXLibHelp::kx_dencrypt_into(Bytes payload, std::span<std::uint8_t> out) const {
    thread_local tunnel::SharedValue<_Hander>::Cache opening;
    const Handle& handle = opening.get(server_handle_);
    if (!need_dencrypt_.load() || !handle) {
        if (out.size() < payload.size())
            return 0;
        std::copy(payload.begin(), payload.end(), out.begin());
        return payload.size();
    }
    if (payload.empty() || payload.size() > kMaxOpenInput)
        return 0;
    // A payload shorter than the tag skips this test, since the subtraction would wrap;
    // tunnel_decrypt then reports length 0.
    if (payload.size() >= TUNNEL_TAG_LENGTH && out.size() < payload.size() - TUNNEL_TAG_LENGTH)
        return 0;
    static std::uint8_t unused = 0;  // room for an output that is never written
    std::uint32_t length = 0;
    tunnel_decrypt(handle.get(), payload.data(), static_cast<std::uint32_t>(payload.size()),
                   out.empty() ? &unused : out.data(), &length);
    return length;
}

// Builds a complete new Relay before storing it, so a reader never sees one call's host with
// another's port. The number passed in is ignored in favour of session_.
void KXLibHelp::setSession_num(std::int64_t /*unused*/, std::string host, std::int32_t port) {
    auto relay = std::make_shared<Relay>();
    std::uint32_t address = 0;
    // Parsed before the move below empties host. On failure address stays 0 and relay_prefix_into
    // refuses to write.
    relay->host_valid = tunnel_parse_ipv4(host.data(), host.size(), &address) == 0;
    relay->host = std::move(host);
    relay->target = {static_cast<std::int64_t>(session_.load()), address, port};
    relay_.store(std::move(relay));
}

// Returns 0 when relaying is off, -1 when the host is not an IPv4 address or the prefix cannot be
// written, and otherwise the prefix length.
std::ptrdiff_t KXLibHelp::relay_prefix_into(
    Bytes datagram, std::span<std::uint8_t, tunnel::kRelayPrefixBytes> out) const {
    if (!is_relay_.load())
        return 0;
    // One load, so host_valid and target come from the same setSession_num call.
    const std::shared_ptr<const Relay> relay = relay_.load();
    if (!relay->host_valid)
        return -1;
    if (!tunnel::write_relay_prefix(out, relay->target, datagram, kRelayProof))
        return -1;
    return static_cast<std::ptrdiff_t>(tunnel::kRelayPrefixBytes);
}

// With relaying off the prefix length is 0 and the frame is the bare datagram.
std::optional<KXLibHelp::Data> KXLibHelp::buildCRelayData(Bytes datagram,
                                                          std::int32_t /*unused_port*/) const {
    std::uint8_t prefix[tunnel::kRelayPrefixBytes];
    const std::ptrdiff_t written = relay_prefix_into(datagram, prefix);
    if (written < 0)
        return std::nullopt;
    Data frame;
    frame.reserve(static_cast<std::size_t>(written) + datagram.size());
    frame.insert(frame.end(), prefix, prefix + written);
    frame.insert(frame.end(), datagram.begin(), datagram.end());
    return frame;
}

// Empty on failure, so the unset digest bytes are never returned.
KXLibHelp::Data KXLibHelp::getMD5Data(Bytes data) {
    std::uint8_t digest[tunnel::kMd5Bytes];
    if (!tunnel::md5(data, {}, digest))
        return {};
    return Data(digest, digest + sizeof digest);
}

KXLibHelp::Data KXLibHelp::reversedData(Bytes data) {
    return Data(data.rbegin(), data.rend());
}

std::uint32_t KXLibHelp::ip2Long(std::string_view dotted) {
    std::uint32_t address = 0;
    if (tunnel_parse_ipv4(dotted.data(), dotted.size(), &address) != 0)
        return 0;
    // The first part becomes the least significant byte.
    return ((address & 0xFF) << 24) | ((address & 0xFF00) << 8) | ((address >> 8) & 0xFF00) |
           (address >> 24);
}
