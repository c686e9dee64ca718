// KXLibHelp: the object through which the helper's tunnel session and data path use the packet
// library. It holds the session's state (identifier and text, the two cipher handles and their
// flags, the relay destination) and builds the Register packet and the relay frame.
//
// The system's class methods act on the shared instance: call them as
// KXLibHelp::shared().sign_type(...). Every property may be read on one thread while another
// replaces it: each is an atomic or an immutable value behind a reference-counted handle. The
// data path keeps, per thread, its own reference to the cipher handle it last used and looks again
// only when the handle has been replaced, so a packet takes no lock; a replaced cipher handle is
// freed (its key wiped) once every thread that used it has sealed or opened with the new one, or
// has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay_frame.h"
#include "shared_value.h"
#include "tunnel.h"

class KXLibHelp {
 public:
    using Data = std::vector<std::uint8_t>;
    using Bytes = std::span<const std::uint8_t>;

    // Limits of the sealing and opening buffers.
    static constexpr std::size_t kBufferBytes = 16384;
    static constexpr std::size_t kMaxSealInput = kBufferBytes - 16;  // 16368
    static constexpr std::size_t kMaxOpenInput = kBufferBytes + 16;  // 16400
    static constexpr std::uint64_t kNoSession = UINT64_MAX;

    // The one instance, made on first use.
    static KXLibHelp& shared();

    KXLibHelp();
    KXLibHelp(const KXLibHelp&) = delete;
    KXLibHelp& operator=(const KXLibHelp&) = delete;

    // Configures the session and the library from dic (the ConnectDictionary).
    void setupInfo();
    // session := no session; nothing else changes.
    void cleanAfterDisconnectInfo();

    // The signalling packet for t, or nothing while there is no session.
    std::optional<Data> sign_type(SignType t) const;
    // The 13-byte data header, or nothing while there is no session.
    std::optional<Data> data_header() const;
    // The data to send for one IPv4 packet, or nothing to drop it.
    std::optional<Data> kx_encrypt_buf(Bytes packet) const { return kx_self_encrypt_buf(packet); }
    // The opened packet; empty when it does not open.
    Data kx_dencrypt_buf(Bytes payload) const { return kx_self_dencrypt_buf(payload); }
    _TlvData prase_header_data(Bytes datagram) const;
    SignType prase_sign_data(Bytes payload) const;

    std::optional<Data> kx_self_encrypt_buf(Bytes packet) const;
    Data kx_self_dencrypt_buf(Bytes payload) const;

    // session_num := the current session (the first argument is not used), host, port.
    void setSession_num(std::int64_t unused, std::string host, std::int32_t port);
    // The datagram wrapped in a relay frame when is_relay is on, else the datagram itself.
    // Nothing when the frame cannot be built (host is not a dotted IPv4 address): send nothing.
    // The port of the frame is the property; the argument is not used.
    std::optional<Data> buildCRelayData(Bytes datagram, std::int32_t unused_port) const;

    static Data getMD5Data(Bytes data);
    static Data reversedData(Bytes data);
    // A dotted address as a number with its first part as the least significant byte; 0 when
    // the text is not a dotted IPv4 address.
    static std::uint32_t ip2Long(std::string_view dotted);

    // The data path, without allocation: each writes into the caller's buffer.
    // 13, or -1 while there is no session or out is shorter than 13.
    std::ptrdiff_t data_header_into(std::span<std::uint8_t> out) const;
    // The bytes to send for packet (sealed, or the packet itself without a cipher), or -1 to
    // drop it (filtered, not sealable, longer than kMaxSealInput, or out too small).
    std::ptrdiff_t kx_encrypt_into(Bytes packet, std::span<std::uint8_t> out) const;
    // The opened packet's length in out; 0 when it does not open or out is too small.
    std::size_t kx_dencrypt_into(Bytes payload, std::span<std::uint8_t> out) const;
    // 0 when is_relay is off (send the datagram alone), kRelayPrefixBytes when the prefix was
    // written (send it, then the datagram), -1 when nothing may be sent. The proof's MD5 costs
    // one small allocation inside the crypto library.
    std::ptrdiff_t relay_prefix_into(Bytes datagram,
                                     std::span<std::uint8_t, tunnel::kRelayPrefixBytes> out) const;

    // Properties.
    nlohmann::json dic() const;
    void setDic(nlohmann::json dic);
    std::uint64_t session() const { return session_.load(); }
    void setSession(std::uint64_t session) { session_.store(session); }
    std::string sessionStr() const;
    void setSessionStr(std::string text);
    bool isNeedEncrypt() const { return need_encrypt_.load(); }
    void setIsNeedEncrypt(bool on) { need_encrypt_.store(on); }
    bool isNeedDencrypt() const { return need_dencrypt_.load(); }
    void setIsNeedDencrypt(bool on) { need_dencrypt_.store(on); }
    bool is_relay() const { return is_relay_.load(); }
    void setIs_relay(bool on) { is_relay_.store(on); }
    std::int64_t session_num() const;
    std::string host() const;
    std::int32_t port() const;

 private:
    struct Relay {
        std::string host;
        bool host_valid = false;
        tunnel::RelayTarget target{};
    };
    using Handle = std::shared_ptr<_Hander>;

    void setup_from(const nlohmann::json& dic);
    void replace_handles(const std::string& algorithm, const std::string& key, const char* nonce);

    mutable std::mutex dic_mutex_;
    nlohmann::json dic_ = nlohmann::json::object();
    std::atomic<std::uint64_t> session_{0};
    tunnel::SharedValue<const std::string> session_str_;
    std::atomic<bool> need_encrypt_{false};
    std::atomic<bool> need_dencrypt_{false};
    std::atomic<bool> is_relay_{false};
    tunnel::SharedValue<const Relay> relay_;
    tunnel::SharedValue<_Hander> handle_;
    tunnel::SharedValue<_Hander> server_handle_;
};
