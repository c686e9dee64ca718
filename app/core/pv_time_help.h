// Wall-clock time for the usage report, and date texts in the service's time zone
// ("Asia/Shanghai", "yyyy-MM-dd HH:mm:ss"). Stateless; callable from any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <chrono>
#include <optional>

namespace quorvane::app {

class PVTimeHelp {
 public:
    PVTimeHelp() = delete;
    // Milliseconds since 1970, with fraction.
    static double milliSecondNow() {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double, std::milli>(since).count();
    }

    enum class Unit { Minutes, Hours, Days, Months, Years };

    // The service's zone; a fixed UTC+8 where the system has no zone data (the zone has kept
    // that offset without daylight saving since 1991).
    static QTimeZone serviceTimeZone();

    // The date text of a moment, in the service's zone.
    static QString dateTextFromTime(const QDateTime& time);
    // The moment a date text names in the service's zone; nothing for a text not of the format.
    static std::optional<QDateTime> timeFromDateText(const QString& text);
    // The date text of amount units after from (before it when negative), counted on the
    // service zone's calendar: a month later than 31 January is the last day of February.
    static QString dateTextRelativeTo(const QDateTime& from, Unit unit, int amount);
    // The same from now.
    static QString dateTextFromNow(Unit unit, int amount) {
        return dateTextRelativeTo(QDateTime::currentDateTimeUtc(), unit, amount);
    }
};

}  // namespace quorvane::app
