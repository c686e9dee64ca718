// The helper's tunnel session: connect builds the session (network set-up, packet library, UDP
// socket) and registers; then keepalives every 60 seconds with a faster heart check when replies
// lag, the utun check, the gateway watch, the UDP reset on wake, the server's signalling, and
// disconnect. Every step is reported as a UtunStatus code and progress texts through the host
// (the process's reporter). Timers and delayed steps run on the helper's Scheduler.
//
// A session begins when connect stores its dictionary and ends with disconnect. Each one has its
// own number: delayed steps carry the number of the session they were scheduled for and do
// nothing for another, and signalling that arrives between sessions changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "common/scheduler.h"
#include "helper/session/current_socket.h"
#include "helper/session/gateway_watch.h"
#include "helper/session/session_host.h"
#include "helper/session/session_network.h"
#include "helper/session/session_socket.h"
#include "helper/session/tunnel_receive_path.h"
#include "helper/session/tunnel_session.h"
#include "helper/session/utun_read_loop.h"
#include "tunnel.h"
#include "xpc/utun_status.h"

class KXLibHelp;

namespace quorvane::helper {

class UdpTunnelSession final : public TunnelSession {
 public:
    static constexpr uint16_t kServerPort = 443;
    static constexpr Scheduler::Duration kKeepalivePeriod{60000};
    static constexpr Scheduler::Duration kHeartStep{3000};
    static constexpr Scheduler::Duration kReconnectDelay{3000};
    static constexpr int kRegisterAttempts = 4;
    static constexpr double kKeepaliveGapSeconds = 59.0;

    // reporter and scheduler outlive the session.
    UdpTunnelSession(SessionHost& reporter, Scheduler& scheduler, SessionNetwork& network,
                     SessionSocketFactory& sockets, KXLibHelp& library);
    // Stops the read loop and closes the socket; timers must be gone with the scheduler.
    ~UdpTunnelSession() override;
    UdpTunnelSession(const UdpTunnelSession&) = delete;
    UdpTunnelSession& operator=(const UdpTunnelSession&) = delete;

    // TunnelSession.
    void connect(const nlohmann::json& connectDictionary) override;
    void disconnect() override;
    void wakeup_notify() override;
    void network_notify() override;
    void watchdogTick() override;
    SessionLock& sessionLock() override { return sessionLock_; }

    // Internal operations, public for the receive path and for tests.
    void dealWithSignType(SignType sign);
    void reset_udp();
    // Closes socket (when given) and returns a new one made as connect makes the session's: an
    // ephemeral port with reuse, receiving into this session, connected to host:port. The
    // session's own socket stays as it is.
    std::shared_ptr<SessionSocket> resetSocket(std::shared_ptr<SessionSocket> socket,
                                               const std::string& host, uint16_t port);

 private:
    using Generation = uint64_t;

    void sendRegSign(Generation session);
    void registerCheck(Generation session);
    void setIsKeepLiveSucess(bool on);
    void sendKeepSign();
    void checkUtun();
    void checkConnectHeart(unsigned n, Generation session);
    void resetKeepTimeCount();
    void retryKeep(int32_t n, int32_t max, Generation session);
    void sendDisconnectSign();
    void reconnectFollowUp(Generation session);
    // disconnect's tear-down, whatever the state.
    void tearDown();
    bool interfaceOpen() const;
    bool current(Generation session) const;
    // Starts the read loop for the device unless one runs for it (it then shares the device).
    void startReader(std::shared_ptr<net::UtunDevice> device);

    // Builds and sends one sign; false when none can be built.
    bool sendSign(SignType sign, UdpSendTag tag);
    void sendDatagram(std::span<const uint8_t> datagram, UdpSendTag tag);
    void replaceSocket();
    void sendUtunPacket(std::span<const uint8_t> read, std::span<uint8_t> scratch,
                        CurrentSocket::Cache& socket);
    void report(int64_t code);
    void log(const std::string& text);
    double nowSeconds() const;

    SessionHost& reporter_;
    Scheduler& scheduler_;
    SessionLock sessionLock_;
    SessionNetwork& network_;
    SessionSocketFactory& sockets_;
    KXLibHelp& library_;
    GatewayWatch gatewayWatch_;

    // The session number, changed by connect and by disconnect's tear-down.
    std::atomic<Generation> generation_{0};
    // A session is set up (connect stored its dictionary) and not yet torn down.
    std::atomic<bool> setUp_{false};
    // Signalling is acted on: from the session's first Register to its tear-down.
    std::atomic<bool> active_{false};
    // Orders sign handling against the start and the end of a session.
    std::mutex signMutex_;

    std::atomic<bool> isRegSucess_{false};
    std::atomic<int32_t> regRetryConut_{1};
    std::atomic<bool> isKeepLiveSucess_{false};
    std::atomic<double> liveSendTime_{0};
    std::atomic<double> liveReceiveTime_{0};
    std::atomic<int64_t> liveSendCount_{0};
    std::atomic<int64_t> liveReceiveCount_{0};
    std::atomic<bool> checkHeartOK_{false};
    std::atomic<bool> isReconnect_{false};
    std::atomic<bool> isResetUPD_{false};

    std::mutex keepTimerMutex_;  // at most one keepalive timer
    std::optional<Scheduler::TimerId> keepTimer_;

    mutable std::mutex fieldsMutex_;  // host_, port_, user_ISP_
    std::string host_;
    uint16_t port_ = kServerPort;
    std::string user_ISP_;

    // Signalling sends on the installed socket; the read loop keeps a cache of it.
    CurrentSocket socket_;

    std::mutex readerMutex_;
    std::unique_ptr<UtunReadLoop> readLoop_;
};

}  // namespace quorvane::helper
