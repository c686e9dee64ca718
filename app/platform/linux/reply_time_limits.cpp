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

struct Progress {
    qint64 received = 0;       // bytes of the body so far
    qint64 atWindowStart = 0;  // received when the current window began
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

}  // namespace

void watchReplyTime(QNetworkReply* reply, ReplyTimeLimits limits) {
    auto progress = std::make_shared<Progress>();
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [progress](qint64 received, qint64) { progress->received = received; });

    QTimer* window = preciseTimer(reply, limits.window);
    QObject::connect(window, &QTimer::timeout, reply, [reply, progress, limits] {
        if (progress->received - progress->atWindowStart < limits.floorBytes) {
            endReply(reply, QStringLiteral("fewer than %1 bytes of the answer came in %2 ms")
                                .arg(limits.floorBytes)
                                .arg(limits.window.count()));
            return;
        }
        progress->atWindowStart = progress->received;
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
