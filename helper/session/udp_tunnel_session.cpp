/*
 * Runs one tunnel session at a time over an interface and a UDP socket. connect() prepares both
 * under the session lock and sends the first Register; the server's answers arrive on the socket's
 * receive thread in dealWithSignType(), which starts the keepalive timer, and the first
 * KeepaliveSuccess lets interface packets through. Retries and checks are chains of scheduler
 * steps that compare their session number before acting. The session lock is taken before
 * signMutex_, so sign handling must not ask for it. The socket must not be replaced with
 * signMutex_ held, because closing it waits for the receive thread.
 */
#include "helper/session/udp_tunnel_session.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "kx_lib_help.h"

namespace quorvane::helper {

namespace {

using nlohmann::json;
using std::chrono::seconds;

// session_num stays 0; it is the number printed in the sign logs.
std::string signLog(const char* name) {
    return std::string("信令session=0, 内容为 ") + name;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

}  // namespace

UdpTunnelSession::UdpTunnelSession(SessionHost& reporter, Scheduler& scheduler,
                                   SessionNetwork& network, SessionSocketFactory& sockets,
                                   KXLibHelp& library)
    : reporter_(reporter),
      scheduler_(scheduler),
      network_(network),
      sockets_(sockets),
      library_(library),
      gatewayWatch_(network, reporter) {}

UdpTunnelSession::~UdpTunnelSession() {
    setIsKeepLiveSucess(false);
    std::unique_ptr<UtunReadLoop> loop;
    {
        std::lock_guard lock(readerMutex_);
        loop = std::move(readLoop_);
    }
    if (loop)
        loop->stop();
    if (auto socket = socket_.replace(nullptr))
        socket->close();
}

// --- reporting --------------------------------------------------------------------------------

void UdpTunnelSession::report(int64_t code) {
    reporter_.setUtunStatus(code);
}

void UdpTunnelSession::log(const std::string& text) {
    reporter_.setConnectDic(json{{"msg", text}});
}

double UdpTunnelSession::nowSeconds() const {
    return std::chrono::duration<double>(scheduler_.now()).count();
}

// connect() and tearDown() both advance the number. A first connect makes it 1 and its disconnect
// 2, so a step posted with 1 no longer matches, even after a later connect has made it 3.
bool UdpTunnelSession::current(Generation session) const {
    return generation_.load() == session;
}

// --- connect ------------------------------------------------------------------------------------

void UdpTunnelSession::connect(const json& connectDictionary) {
    log("helper 开始处理====connect");
    std::unique_lock lock(sessionLock_);
    if (!connectDictionary.is_object() || connectDictionary.empty()) {
        report(xpc::UtunStatusConfigError);
        tearDown();
        return;
    }
    auto [config, leftOut, refused] = xpc::parseConnectDictionary(connectDictionary);
    for (const auto& text : leftOut)
        log(text);
    if (!refused.empty()) {
        // Values no session can work with: nothing is set up and no Register goes out.
        for (const auto& text : refused)
            log(text);
        report(xpc::UtunStatusConfigError);
        tearDown();
        return;
    }
    {
        // Under signMutex_ these changes fall wholly before or after the handling of a sign.
        // setUp_ is already true here so that a failed interface set-up below gets its tear-down:
        // disconnect() would otherwise return early when no interface is open.
        std::lock_guard signs(signMutex_);
        ++generation_;
        active_ = false;
        setUp_ = true;
    }
    isRegSucess_ = false;
    regRetryConut_ = 1;
    isReconnect_ = false;
    resetKeepTimeCount();

    log("helper 开始处理====connect, open_utun_anyway");
    // -3 and -4 have been reported; the tear-down follows, and after -4 the attempt ends.
    const auto opened = network_.open_utun_anyway(config);
    if (opened.gateway)
        gatewayWatch_.start(*opened.gateway);
    // disconnect() advances the session number and clears setUp_ and active_. Any failure but
    // UtunStatusConfigError then carries on with the connect, and both flags are set again below.
    if (opened.status != 0)
        disconnect();
    if (opened.status == xpc::UtunStatusConfigError)
        return;
    log("helper 开始处理====connect, sock_read");
    startReader(opened.device);

    library_.setIs_relay(config.relayGiven);
    {
        std::lock_guard fields(fieldsMutex_);
        user_ISP_ = config.isp;
        host_ = config.peer();
        port_ = kServerPort;
    }
    library_.setDic(connectDictionary);
    library_.setupInfo();
    if (!config.cipher) {
        // The library keeps an earlier session's cipher when the dictionary has no key; a session
        // without a cipher must neither seal nor open with it.
        library_.setIsNeedEncrypt(false);
        library_.setIsNeedDencrypt(false);
    }
    library_.setSession_num(0, config.server, kServerPort);

    log("helper 开始处理====connect, 配置 utun socket");
    // host_ and port_ must be stored by now, and the socket must be in place before the Register,
    // since sendDatagram() drops what it is given while none is installed.
    replaceSocket();

    log("helper 开始处理====connect, 发送信令");
    {
        // The first Register opens the session to signalling (again, after a -3 tear-down).
        std::lock_guard signs(signMutex_);
        setUp_ = true;
        active_ = true;
    }
    // The number is read here because a tear-down above may have advanced it; one kept from the
    // start would make registerCheck() do nothing.
    sendRegSign(generation_.load());
}

void UdpTunnelSession::replaceSocket() {
    std::string host;
    uint16_t port = kServerPort;
    {
        std::lock_guard fields(fieldsMutex_);
        host = host_;
        port = port_;
    }
    socket_.replace(resetSocket(socket_.replace(nullptr), host, port));
}

std::shared_ptr<SessionSocket> UdpTunnelSession::resetSocket(std::shared_ptr<SessionSocket> socket,
                                                             const std::string& host,
                                                             uint16_t port) {
    if (socket)
        socket->close();
    // Each socket's receive thread has a receive path of its own.
    auto path = std::make_shared<TunnelReceivePath>(
        library_, [this] { return network_.device(); },
        [this](SignType sign) { dealWithSignType(sign); });
    return sockets_.make(host, port,
                         [path](std::span<const uint8_t> datagram) { path->handle(datagram); });
}

// --- registration --------------------------------------------------------------------------------

void UdpTunnelSession::sendRegSign(Generation session) {
    if (!sendSign(Register, UdpSendTag::Register))
        return;
    scheduler_.postAfter(seconds(regRetryConut_.load()),
                         [this, session] { registerCheck(session); });
}

void UdpTunnelSession::registerCheck(Generation session) {
    if (!current(session) || isRegSucess_)
        return;
    // The count is also the delay in seconds. Registers leave at 0, 1, 3 and 6 seconds; the check
    // at 10 seconds raises the count to 5, past kRegisterAttempts, and the registration is given
    // up.
    if (++regRetryConut_ <= kRegisterAttempts) {
        sendRegSign(session);
        return;
    }
    // A connect, a disconnect or a late RegisterSuccess can happen during the wait for the lock,
    // so both conditions are tested again before the tear-down.
    std::unique_lock lock(sessionLock_);
    if (!current(session) || isRegSucess_)
        return;
    report(xpc::UtunStatusRegisterFailed);
    disconnect();
}

// --- keepalive ------------------------------------------------------------------------------

void UdpTunnelSession::setIsKeepLiveSucess(bool on) {
    std::lock_guard lock(keepTimerMutex_);
    isKeepLiveSucess_ = on;
    // The old timer is cancelled even when switching on, so a repeated RegisterSuccess restarts
    // the period instead of adding a second timer. The first tick comes without delay.
    if (keepTimer_) {
        scheduler_.cancel(*keepTimer_);
        keepTimer_.reset();
    }
    if (on) {
        keepTimer_ =
            scheduler_.startRepeating(Scheduler::Duration::zero(), kKeepalivePeriod, [this] {
                log("定时心跳触发");
                sendKeepSign();
            });
    }
}

void UdpTunnelSession::resetKeepTimeCount() {
    const double now = nowSeconds();
    liveSendTime_ = now;
    liveReceiveTime_ = now;
    liveSendCount_ = 0;
    liveReceiveCount_ = 0;
}

void UdpTunnelSession::sendKeepSign() {
    checkUtun();
    if (!isKeepLiveSucess_) {
        log(format("当前状态为不进行心跳处理, self.utunStatus=%" PRIu64,
                   static_cast<uint64_t>(reporter_.utunStatus())));
        return;
    }
    const double sent = liveSendTime_;
    const double received = liveReceiveTime_;
    const int64_t sendCount = liveSendCount_;
    const int64_t receiveCount = liveReceiveCount_;
    log(format("开始心跳处理, (间隔时间=%.2f), (间隔次数=%" PRId64
               "), 发送时间:%.2f, 接收时间:%.2f, "
               "发送次数:%" PRId64 ", 接收次数:%" PRId64,
               sent - received, sendCount - receiveCount, sent, received, sendCount, receiveCount));
    // The gap compares the previous tick's send with the last reply. If the Keepalive sent at 0 is
    // answered at 0.1 and the one sent at 60 is not, the tick at 120 sees 59.9, above 59.0, and
    // starts the heart check.
    if (sent - received > kKeepaliveGapSeconds) {
        log("心跳进程 超过 1 分钟, 执行 9 秒 3 次, 进行心跳连接测试");
        checkConnectHeart(3, generation_.load());
    }
    // Stored only after the gap test; earlier, it would measure the new send against the reply to
    // the previous one and raise a false alarm.
    liveSendTime_ = nowSeconds();
    ++liveSendCount_;
    sendSign(Keepalive, UdpSendTag::KeepaliveTick);
}

void UdpTunnelSession::checkUtun() {
    if (reporter_.utunStatus() != xpc::UtunStatusConnected)
        return;
    const int unit = network_.utun_num();
    // Units from 9 up are looked up by name, such as utun9; 8 and below count as abnormal without
    // a look-up. Either way this only reports a status and tears nothing down.
    if (unit > 8) {
        if (!network_.findUtun("utun" + std::to_string(unit))) {
            report(xpc::UtunStatusUtunMissing);
            log("心跳检测, 没有找到 utun, 进行重连");
        }
        return;
    }
    report(xpc::UtunStatusUtunAbnormal);
    log("心跳检测, 发现 utun 不正常, 进行重连");
}

void UdpTunnelSession::checkConnectHeart(unsigned n, Generation session) {
    // A check belongs to a session: one started between sessions has nothing to probe.
    if (!current(session) || !active_)
        return;
    // Starting at 3 forgets earlier replies. Without a reply, Keepalives go out at 0, 3, 6 and 9
    // seconds. The last is followed at once by the failure report and the disconnect, so a reply
    // must be handled before that step to count.
    if (n == 3)
        checkHeartOK_ = false;
    if (checkHeartOK_) {
        log("9秒3次检测通过");
        resetKeepTimeCount();
        return;
    }
    if (!sendSign(Keepalive, UdpSendTag::HeartCheck))
        return;
    if (n > 0) {
        scheduler_.postAfter(kHeartStep, [this, n, session] { checkConnectHeart(n - 1, session); });
        return;
    }
    std::unique_lock lock(sessionLock_);
    if (!current(session))
        return;
    report(xpc::UtunStatusHeartCheckFailed);
    disconnect();
}

void UdpTunnelSession::retryKeep(int32_t n, int32_t max, Generation session) {
    if (!current(session) || !active_ || n < 1)
        return;
    // With max 3, k is 3, 5 and 7 as n falls, and each next round starts 2k + 2 seconds later, at
    // 8 and 20. The Keepalives therefore leave at 3, 13 and 27 seconds; the round at 36 finds n at
    // 0 and stops.
    const int32_t k = (max - n) * 2 + 3;
    scheduler_.postAfter(seconds(k), [this, session] {
        if (current(session))
            sendSign(Keepalive, UdpSendTag::WakeKeepalive);
    });
    scheduler_.postAfter(seconds(2 * k + 2),
                         [this, n, max, session] { retryKeep(n - 1, max, session); });
}

// --- wake, network, gateway -----------------------------------------------------------------

void UdpTunnelSession::wakeup_notify() {
    reset_udp();
    retryKeep(3, 3, generation_.load());
}

void UdpTunnelSession::reset_udp() {
    std::unique_lock lock(sessionLock_);
    if (isResetUPD_) {
        report(xpc::UtunStatusResettingUDP);
        log("重置 UPD中, 不处理");
        return;
    }
    isResetUPD_ = true;
    // The timer rests while the socket is exchanged and starts again after the heart check has
    // begun. Levelling the times first keeps its immediate tick from starting a second check.
    resetKeepTimeCount();
    setIsKeepLiveSucess(false);
    log("重置 UPD.放弃处理心跳");
    replaceSocket();
    log("重置 UDP 后. 开始 9秒3次 心跳检测------");
    checkConnectHeart(3, generation_.load());
    setIsKeepLiveSucess(true);
    isResetUPD_ = false;
}

void UdpTunnelSession::network_notify() {
    gatewayWatch_.arm();
}

void UdpTunnelSession::watchdogTick() {
    gatewayWatch_.tick();
}

// --- signalling -----------------------------------------------------------------------------

void UdpTunnelSession::dealWithSignType(SignType sign) {
    // Held for the whole sign, so tearDown() cannot mark the session ended halfway through; once
    // it has cleared active_, late signs are dropped here.
    std::lock_guard signs(signMutex_);
    if (!active_)
        return;
    switch (sign) {
        case RegisterSuccess:
            isRegSucess_ = true;
            report(xpc::UtunStatusRegisterSuccess);
            log(signLog("RegisterSuccess"));
            // Must come before the timer starts, since its first tick compares these times.
            resetKeepTimeCount();
            setIsKeepLiveSucess(true);
            return;
        case KeepaliveSuccess:
            log(signLog("KeepaliveSuccess"));
            checkHeartOK_ = true;
            liveReceiveTime_ = nowSeconds();
            ++liveReceiveCount_;
            report(xpc::UtunStatusConnected);
            return;
        case Reconnect: {
            log(signLog("Reconnect"));
            checkHeartOK_ = true;
            isReconnect_ = true;
            setIsKeepLiveSucess(false);
            log("Reconnect.放弃处理心跳");
            sendDisconnectSign();
            const Generation session = generation_.load();
            // The tear-down is posted, not done here: it needs the session lock, whose holder may
            // be waiting in close() for this very receive thread.
            scheduler_.postAfter(kReconnectDelay, [this, session] { reconnectFollowUp(session); });
            return;
        }
        case DisconnectSuccess:
            setIsKeepLiveSucess(false);
            log("DisconnectSuccess.放弃处理心跳");
            reporter_.setConnectDic(json{{"msg", signLog("DisconnectSuccess")},
                                         {"解释:", isReconnect_ ? "重连发出的 DisconnectSuccess"
                                                                : "纯粹 DisconnectSuccess"}});
            library_.cleanAfterDisconnectInfo();
            return;
        default:
            return;  // Keepalive, Disconnect and the reserved or unknown values
    }
}

void UdpTunnelSession::reconnectFollowUp(Generation session) {
    if (!current(session))
        return;
    std::unique_lock lock(sessionLock_);
    if (!current(session))
        return;
    // disconnect() finishes by reporting UtunStatusDisconnected, so UtunStatusNeedReconnect has to
    // follow it to be the last status reported.
    disconnect();
    isReconnect_ = false;
    report(xpc::UtunStatusServerReconnect);
    log("reconnect 进行断开重连===");
    report(xpc::UtunStatusNeedReconnect);
}

// --- disconnect -----------------------------------------------------------------------------

bool UdpTunnelSession::interfaceOpen() const {
    return network_.utun_num() > 0 || network_.device() != nullptr;
}

void UdpTunnelSession::disconnect() {
    std::unique_lock lock(sessionLock_);
    // A second disconnect does nothing, yet an interface left open without a session is still
    // closed.
    if (!setUp_ && !interfaceOpen())
        return;
    tearDown();
}

void UdpTunnelSession::tearDown() {
    {
        // The caller holds the session lock. Signalling and delayed steps are shut out first, and
        // the Disconnect goes out before the library is cleaned. The socket stays installed; the
        // next replaceSocket() or the destructor closes it.
        std::lock_guard signs(signMutex_);
        ++generation_;
        setUp_ = false;
        active_ = false;
    }
    report(xpc::UtunStatusDisconnecting);
    isRegSucess_ = false;
    regRetryConut_ = 1;
    setIsKeepLiveSucess(false);
    log("disconnect.放弃处理心跳");
    sendDisconnectSign();
    gatewayWatch_.disarm();
    network_.close_utun_anyway();
    report(xpc::UtunStatusDisconnectExecuted);
    report(xpc::UtunStatusDisconnected);
    // Between sessions no sign is built: a late DisconnectSuccess no longer has to do this.
    library_.cleanAfterDisconnectInfo();
}

void UdpTunnelSession::sendDisconnectSign() {
    sendSign(Disconnect, UdpSendTag::Disconnect);
}

// --- the socket and the data path ------------------------------------------------------------

bool UdpTunnelSession::sendSign(SignType sign, UdpSendTag tag) {
    // True means that a packet was built, not that it was sent. On false, sendRegSign() and
    // checkConnectHeart() end their chains of steps.
    const auto packet = library_.sign_type(sign);
    if (!packet)
        return false;
    sendDatagram(*packet, tag);
    return true;
}

void UdpTunnelSession::sendDatagram(std::span<const uint8_t> datagram, UdpSendTag tag) {
    if (const auto socket = socket_.get())
        socket->send(datagram, tag);
}

void UdpTunnelSession::startReader(std::shared_ptr<net::UtunDevice> device) {
    if (!device)
        return;
    std::unique_ptr<UtunReadLoop> previous;
    std::lock_guard lock(readerMutex_);
    if (readLoop_ && readLoop_->device() == device.get() && readLoop_->running())
        return;
    previous = std::move(readLoop_);
    if (previous && previous->device() != device.get())
        previous->stop();  // its device has been closed already; the thread ends at once
    previous.reset();
    readLoop_ = std::make_unique<UtunReadLoop>(
        std::move(device), [this, socket = CurrentSocket::Cache(socket_)](
                               std::span<const uint8_t> read, std::span<uint8_t> scratch) mutable {
            sendUtunPacket(read, scratch, socket);
        });
}

// On the read loop's thread; sends on the loop's cached socket, through the same send path as
// the signalling.
void UdpTunnelSession::sendUtunPacket(std::span<const uint8_t> read, std::span<uint8_t> scratch,
                                      CurrentSocket::Cache& socket) {
    // The first 4 bytes of a read stand before the packet, so a read no longer than that holds
    // nothing to send.
    if (reporter_.utunStatus() != xpc::UtunStatusConnected || read.size() <= 4)
        return;
    const auto header = scratch.first(TUNNEL_HEADER_LENGTH);
    // Sealing writes straight behind the room kept for the header, so both form one contiguous
    // datagram. A 1404-byte read gives 1400 bytes to seal, and the datagram is as long as the
    // header plus what sealing returned.
    const std::ptrdiff_t sealed =
        library_.kx_encrypt_into(read.subspan(4), scratch.subspan(TUNNEL_HEADER_LENGTH));
    if (sealed < 0 || library_.data_header_into(header) < 0)
        return;
    if (auto* current = socket.get())
        current->send(scratch.first(TUNNEL_HEADER_LENGTH + static_cast<size_t>(sealed)),
                      UdpSendTag::Data);
}

}  // namespace quorvane::helper
