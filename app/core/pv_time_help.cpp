/*
 * Turns moments into date texts and back, with each conversion going through one cached time zone.
 */
#include "pv_time_help.h"

namespace quorvane::app {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

}  // namespace

QTimeZone PVTimeHelp::serviceTimeZone() {
    static const QTimeZone zone = [] {
        QTimeZone named(QByteArrayLiteral("Asia/Shanghai"));
        // The fallback is 8 * 3600 = 28800 seconds east of UTC.
        return named.isValid() ? named : QTimeZone(8 * 3600);
    }();
    return zone;
}

QString PVTimeHelp::dateTextFromTime(const QDateTime& time) {
    return time.toTimeZone(serviceTimeZone()).toString(kDateFormat);
}

std::optional<QDateTime> PVTimeHelp::timeFromDateText(const QString& text) {
    QDateTime time = QDateTime::fromString(text, kDateFormat);
    if (!time.isValid()) {
        return std::nullopt;
    }
    // Keeps the clock digits and changes the zone they are read in: "2024-01-31 08:00:00" becomes
    // midnight UTC. toTimeZone would shift the digits instead.
    time.setTimeZone(serviceTimeZone());
    return time;
}

QString PVTimeHelp::dateTextRelativeTo(const QDateTime& from, Unit unit, int amount) {
    // Converting first makes days and months count from the service's date: 20:00 UTC on 30
    // January is already 31 January there.
    const QDateTime local = from.toTimeZone(serviceTimeZone());
    switch (unit) {
        case Unit::Minutes:
            // Widened before multiplying, since an int product overflows beyond 35791394 minutes.
            return dateTextFromTime(local.addSecs(qint64{amount} * 60));
        case Unit::Hours:
            return dateTextFromTime(local.addSecs(qint64{amount} * 3600));
        case Unit::Days:
            return dateTextFromTime(local.addDays(amount));
        case Unit::Months:
            return dateTextFromTime(local.addMonths(amount));
        case Unit::Years:
            return dateTextFromTime(local.addYears(amount));
    }
    return {};
}

}  // namespace quorvane::app
