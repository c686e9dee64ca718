#include "outside_text.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QToolTip>

#include <algorithm>

#include "tooltip_lines.h"

namespace quorvane::ui {
namespace {

// The longest run of UTF-16 code units without a break that a tooltip keeps; a longer one gets a
// zero-width space, where the tooltip may wrap. Short enough that a run of the widest Latin
// letters stays within the tooltip's width of about 80 "x".
constexpr int kLongestRun = 40;

constexpr QChar kEllipsis(0x2026);
constexpr QChar kZeroWidthSpace(0x200B);

bool breaksTheLine(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFFFC;
}

// text on one line and cut, as a one-line control and its tooltip take it.
QString oneLine(const QString& text) {
    return singleLineText(cutText(text));
}

// line with a zero-width space before each cluster that would make a run without a break longer
// than kLongestRun code units. Breaks go only between grapheme clusters, so that a flag, an emoji
// with its modifier or joiners, or a Hangul, Thai or Indic syllable is never split.
QString withBreakOpportunities(const QString& line) {
    QString broken;
    broken.reserve(line.size() + line.size() / kLongestRun);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
    qsizetype run = 0;
    for (qsizetype start = 0, end = clusters.toNextBoundary(); end != -1;
         start = end, end = clusters.toNextBoundary()) {
        const QStringView cluster = QStringView(line).mid(start, end - start);
        if (cluster.front() == u' ') {
            broken += cluster;
            run = 0;
            continue;
        }
        if (run > 0 && run + cluster.size() > kLongestRun) {
            broken += kZeroWidthSpace;
            run = 0;
        }
        broken += cluster;
        run += cluster.size();
    }
    return broken;
}

// The tooltip of a line that oneLine() made: its lines within the width the tooltip wraps to,
// as the tooltip's font lays them out, whatever the layout makes of the text.
QString toolTipOfLine(const QString& line) {
    const QFont font = QToolTip::font();
    const QString lines =
        withLinesWithin(withBreakOpportunities(line), font, toolTipWrapWidth(font));
    // The text sits only inside the paragraph, never in an attribute's value (where "'" would
    // need escaping too), so toHtmlEscaped() is enough.
    return QStringLiteral("<p style='white-space:pre-wrap'>") +
           lines.toHtmlEscaped().replace(QChar(QChar::LineSeparator), QLatin1String("<br>")) +
           QLatin1String("</p>");
}

}  // namespace

QString singleLineText(const QString& text) {
    QString line = text;
    std::replace_if(
        line.begin(), line.end(), [](QChar c) { return breaksTheLine(c.unicode()); }, QChar(u' '));
    return line;
}

QString cutText(const QString& text, qsizetype limit) {
    limit = std::max<qsizetype>(limit, 0);
    if (text.size() <= limit)
        return text;
    // Whether limit is a boundary depends on what comes before it and on the one character
    // (up to two code units) after it.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.left(limit + 2));
    clusters.setPosition(limit);
    qsizetype end = limit;
    if (!clusters.isAtBoundary())
        end = std::max<qsizetype>(clusters.toPreviousBoundary(), 0);
    return text.left(end) + kEllipsis;
}

QString plainTextToolTip(const QString& text) {
    if (text.isEmpty())
        return QString();
    return toolTipOfLine(oneLine(text));
}

QString elideAtEnd(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

OneLineText fitOneLine(const QString& text, const QFontMetrics& metrics, int width) {
    OneLineText fitted;
    fitted.line = oneLine(text);
    fitted.shown = elideAtEnd(fitted.line, metrics, width);
    fitted.elided = text.size() > kOutsideTextLimit || fitted.shown != fitted.line;
    if (fitted.elided)
        fitted.toolTip = toolTipOfLine(fitted.line);
    return fitted;
}

}  // namespace quorvane::ui
