#include "logind_wake_signal.h"

#include <QDBusConnection>

namespace quorvane::app {

void LogindWakeSignal::start(Handler handler) {
    handler_ = std::move(handler);
    // Without a system bus there is no wake signal; nothing else depends on it.
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
}

void LogindWakeSignal::onPrepareForSleep(bool sleeping) {
    if (!sleeping && handler_)
        handler_();
}

}  // namespace quorvane::app
