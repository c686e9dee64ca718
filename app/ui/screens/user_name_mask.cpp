/*
 * Cuts by code points, not UTF-16 units, and writes four asterisks however few characters they
 * cover: "abcd" and "abcdefg" both give "abc****", while "abcdefgh" gives "abc****h".
 */
#include "user_name_mask.h"

#include <QList>

namespace quorvane::ui {

QString maskedUserName(const QString& name) {
    constexpr qsizetype kKeep = 3;
    constexpr qsizetype kMasked = 4;
    const QList<uint> points = name.toUcs4();
    if (points.size() <= kKeep)
        return name;
    QString out = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kKeep);
    out += QStringLiteral("****");
    const qsizetype rest = kKeep + kMasked;
    if (points.size() > rest)
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + rest),
                                 points.size() - rest);
    return out;
}

}  // namespace quorvane::ui
