// The client's request time-out and its network watch.
#include <QMutex>
#include <atomic>

#include "pv_api.h"

namespace quorvane::app {

namespace {

// Milliseconds as a bare count, atomic so that any thread may set or read it without a lock. A
// request copies the value when it is built, so a later change leaves that request alone.
std::atomic<std::chrono::milliseconds::rep> timeoutMs{5000};

struct NetworkWatch {
    QMutex mutex;
    std::unique_ptr<ReachabilityMonitor> monitor;
};

NetworkWatch& networkWatch() {
    static NetworkWatch watch;
    return watch;
}

}  // namespace

void PVAPI::setTimeout(std::chrono::milliseconds timeout) {
    timeoutMs = timeout.count();
}

std::chrono::milliseconds PVAPI::requestTimeout() {
    return std::chrono::milliseconds(timeoutMs.load());
}

QString PVAPI::networkKindText(NetworkReachability reachability) {
    switch (reachability) {
        case NetworkReachability::NotReachable:
            return QStringLiteral("NotReachable");
        case NetworkReachability::ReachableViaWWAN:
            return QStringLiteral("WWAN");
        case NetworkReachability::ReachableViaWiFi:
            return QStringLiteral("WiFi");
        // Leaves the switch for the shared "Unknown" below. With no default label, a compiler can
        // warn when a new enumerator is not handled.
        case NetworkReachability::NotDetermined:
            break;
    }
    return QStringLiteral("Unknown");
}

void PVAPI::net_change_block(std::function<void(const QString&)> block) {
    const auto env = environment();
    // Both early returns leave an earlier watch running, because it is replaced only at the end.
    if (!env->makeReachability) {
        return;
    }
    std::unique_ptr<ReachabilityMonitor> monitor = env->makeReachability();
    if (!monitor) {
        return;
    }
    // Started before the swap, so the old and the new monitor overlap briefly and the old block
    // may still be called until previous is destroyed.
    monitor->start([block = std::move(block)](NetworkReachability reachability) {
        if (block) {
            block(networkKindText(reachability));
        }
    });
    std::unique_ptr<ReachabilityMonitor> previous;
    {
        NetworkWatch& watch = networkWatch();
        QMutexLocker lock(&watch.mutex);
        previous = std::exchange(watch.monitor, std::move(monitor));
    }
    // previous stops here, outside the lock.
}

}  // namespace quorvane::app
