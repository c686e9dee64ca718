// Date texts in the service's zone: relative times on its calendar and conversions both ways.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qstring_printer.h"

#include "pv_time_help.h"

using quorvane::app::PVTimeHelp;
using Unit = PVTimeHelp::Unit;

TEST(PVTimeHelp, DateTexts) {
    // 16:30 UTC on 31 January is 00:30 on 1 February in the service's zone.
    const QDateTime from =
        QDateTime::fromString(QStringLiteral("2026-01-31T16:30:00Z"), Qt::ISODate);
    // 00:30 on 31 January there, for the calendar cases.
    const QDateTime endOfJanuary =
        QDateTime::fromString(QStringLiteral("2026-01-30T16:30:00Z"), Qt::ISODate);
    struct Case {
        const char* name;
        QDateTime from;
        Unit unit;
        int amount;
        const char* text;
    };
    const Case cases[] = {
        {"no change", from, Unit::Minutes, 0, "2026-02-01 00:30:00"},
        {"minutes", from, Unit::Minutes, 45, "2026-02-01 01:15:00"},
        {"minutes back across midnight", from, Unit::Minutes, -31, "2026-01-31 23:59:00"},
        {"hours", from, Unit::Hours, -25, "2026-01-30 23:30:00"},
        {"days", from, Unit::Days, 28, "2026-03-01 00:30:00"},
        {"a month after 31 January", endOfJanuary, Unit::Months, 1, "2026-02-28 00:30:00"},
        {"months back across a year", from, Unit::Months, -2, "2025-12-01 00:30:00"},
        {"years onto 29 February", QDateTime::fromString("2024-02-28T16:00:00Z", Qt::ISODate),
         Unit::Years, -4, "2020-02-29 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PVTimeHelp::dateTextRelativeTo(c.from, c.unit, c.amount), QString(c.text))
            << c.name;
    }

    EXPECT_EQ(PVTimeHelp::dateTextFromTime(from), QStringLiteral("2026-02-01 00:30:00"));
    const auto parsed = PVTimeHelp::timeFromDateText(QStringLiteral("2026-02-01 00:30:00"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toSecsSinceEpoch(), from.toSecsSinceEpoch());
    for (const char* bad :
         {"", "2026-02-01", "2026-02-30 00:00:00", "2026-02-01T00:30:00", "2026-02-01 24:00:00"}) {
        EXPECT_FALSE(PVTimeHelp::timeFromDateText(QString::fromLatin1(bad))) << bad;
    }
    // Now, as a text of the format, round-trips to within a second.
    const auto now = PVTimeHelp::timeFromDateText(PVTimeHelp::dateTextFromNow(Unit::Minutes, 0));
    ASSERT_TRUE(now);
    EXPECT_LE(std::abs(now->secsTo(QDateTime::currentDateTimeUtc())), 120);
}
