// Wake and network-back forwarding, the no-network timeout and the usage report.
#include <QMap>
#include <QString>

#include "connnect_help.h"

namespace quorvane::app {

namespace {
constexpr auto kNoNetworkTimeout = std::chrono::seconds(180);
}

// A connected status is enough by itself; a disconnected or failed one also needs autoConnect().
// Any other status is refused even with autoConnect() on.
bool ConnnectHelp::forwardingAllowed() const {
    const uint64_t s = status_.load();
    if (s == WQStatusConnected)
        return true;
    return (s == WQStatusDisconnected || s == WQStatusFailed) && autoConnect();
}

// A disconnect by the user outranks the status: it ends the handling before forwardingAllowed() is
// asked, so autoConnect() cannot override it.
void ConnnectHelp::receiveWakeNote() {
    if (disconnectFromUser_.load()) {
        applog(QStringLiteral("休眠唤醒......用户手动断开. 不处理"));
        return;
    }
    applog(QStringLiteral("休眠唤醒. 进行重连, self.status=%1, autoConnect = %2")
               .arg(status_.load())
               .arg(autoConnect() ? 1 : 0));
    if (!forwardingAllowed())
        return;
    onMain([this] {
        applog(QStringLiteral("唤醒中----------------"));
        getConnect().wakeup_notify();
    });
}

// Without a reachability source no reports arrive from here, so the no-network timeout does not
// start either.
void ConnnectHelp::monitorReachabilityStatus() {
    if (!seams_.reachability)
        return;
    seams_.reachability->start(
        [this](NetworkReachability reachability) { onReachability(reachability); });
}

// The first report is only noted: isFirstNetCallBack_ turns true once it has come. A later report
// cancels a pending timeout, so NotReachable at 0 s and again at 100 s closes the tunnel at 280 s,
// not at 180 s.
void ConnnectHelp::onReachability(NetworkReachability reachability) {
    if (!isFirstNetCallBack_.load()) {
        isFirstNetCallBack_.store(true);
        return;
    }
    if (closeUtunTimer_) {
        seams_.scheduler->cancel(*closeUtunTimer_);
        closeUtunTimer_.reset();
    }
    switch (reachability) {
        case NetworkReachability::NotReachable:
            closeUtunTimer_ = seams_.scheduler->postMainAfter(kNoNetworkTimeout, guarded([this] {
                                                                  // The id is cleared first because this timer has
                                                                  // fired and a later report must not try to cancel
                                                                  // it.
                                                                  closeUtunTimer_.reset();
                                                                  closeUtun();
                                                              }));
            return;
        case NetworkReachability::ReachableViaWiFi:
        case NetworkReachability::ReachableViaWWAN: {
            if (disconnectFromUser_.load()) {
                applog(QStringLiteral("用户手动断开. 不处理"));
                return;
            }
            const bool wifi = reachability == NetworkReachability::ReachableViaWiFi;
            applog(
                (wifi ? QStringLiteral("WIF网络恢复. 进行重连, self.status=%1, autoConnect = %2")
                      : QStringLiteral("蜂窝网络恢复. 进行重连, self.status=%1, autoConnect = %2"))
                    .arg(status_.load())
                    .arg(autoConnect() ? 1 : 0));
            if (!forwardingAllowed())
                return;
            onMain([this, wifi] {
                applog(wifi ? QStringLiteral("WIF网络恢复----------------")
                            : QStringLiteral("蜂窝网络恢复----------------"));
                getConnect().network_notify();
            });
            return;
        }
        case NetworkReachability::NotDetermined:
            return;
    }
}

// The flag is set before the disconnect call goes out, so whatever follows from that call already
// finds it set.
void ConnnectHelp::closeUtun() {
    applog(QStringLiteral("断网 3 分钟, 关闭 tun"));
    isDisconnectFrom3Min_.store(true);
    getConnect().disconnect();
}

// The group is what follows the last "@": "u1@east" gives "east". Without an "@" lastIndexOf
// returns -1 and the whole username is the group; nothing is reported when the username is empty
// or ends in "@".
void ConnnectHelp::cost_time_upload(bool ok) {
    const QString username = seams_.account->currentUser().username;
    const QString group = username.mid(username.lastIndexOf(QLatin1Char('@')) + 1);
    if (group.isEmpty())
        return;
    // Milliseconds on the monotonic clock; benginConnectTime_ must hold a reading of the same
    // clock.
    const int64_t elapsed = monotonicMillis() - benginConnectTime_.load();
    QMap<QString, QString> record;
    record.insert(QStringLiteral("group"), group);
    record.insert(QStringLiteral("isp"), user_ISP());
    record.insert(QStringLiteral("time"), QString::number(elapsed));
    record.insert(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    seams_.account->reportUsage(record);
}

}  // namespace quorvane::app
