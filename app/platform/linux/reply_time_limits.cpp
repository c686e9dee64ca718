#include "reply_time_limits.h"

#include <QNetworkReply>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <memory>

namespace quorvane::app {

namespace {

// Set, to the text of the limit, on a reply aborted by one.
constexpr const char* kLimitProperty = "quorvaneTimeLimit";

// What the body had when the current window began. The body is what the reply holds: nothing reads
// it before the reply finishes.
struct Window {
    qint64 atStart = 0;
};

QTimer* preciseTimer(QNetworkReply* reply, std::chrono::milliseconds interval) {
    auto* timer = new QTimer(reply);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::max(interval, std::chrono::milliseconds(0)));
    return timer;
}

void endReply(QNetworkReply* reply, const QString& text) {
    if (reply->isFinished())
        return;
    reply->setProperty(kLimitProperty, text);
    reply->abort();
}

void judgeWindow(QNetworkReply* reply, Window& window, const ReplyTimeLimits& limits) {
    const qint64 received = reply->bytesAvailable();
    if (received - window.atStart < limits.floorBytes) {
        endReply(reply, QStringLiteral("fewer than %1 bytes of the answer came in %2 ms")
                            .arg(limits.floorBytes)
                            .arg(limits.window.count()));
        return;
    }
    window.atStart = received;
}

}  // namespace

void watchReplyTime(QNetworkReply* reply, ReplyTimeLimits limits) {
    auto current = std::make_shared<Window>();
    QTimer* window = preciseTimer(reply, limits.window);
    QObject::connect(window, &QTimer::timeout, reply, [reply, current, limits] {
        // Pieces of the body that came before the window closed may still wait in this thread's
        // queue of events: the judgement is queued behind them, so they count.
        QMetaObject::invokeMethod(
            reply, [reply, current, limits] { judgeWindow(reply, *current, limits); },
            Qt::QueuedConnection);
    });
    window->start();

    QTimer* ceiling = preciseTimer(reply, limits.ceiling);
    ceiling->setSingleShot(true);
    QObject::connect(ceiling, &QTimer::timeout, reply, [reply, limits] {
        endReply(reply, QStringLiteral("no whole answer within %1 ms").arg(limits.ceiling.count()));
    });
    ceiling->start();
}

QString timeLimitText(const QNetworkReply* reply) {
    return reply->property(kLimitProperty).toString();
}

}  // namespace quorvane::app
