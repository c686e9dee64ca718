#include "tooltip_lines.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace quorvane::ui {
namespace {

constexpr QChar kLineSeparator(QChar::LineSeparator);

// Whether a text fits the width, laid out on its own on one line.
struct Fit {
    const QFont& font;
    qreal width;

    bool operator()(QStringView text) const {
        QTextLayout layout(text.toString(), font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        layout.endLayout();
        return line.naturalTextWidth() <= width;
    }
};

// Where text's grapheme clusters end, in order.
QList<qsizetype> clusterEnds(QStringView text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    for (qsizetype end = clusters.toNextBoundary(); end != -1; end = clusters.toNextBoundary())
        ends << end;
    return ends;
}

// Where text's code points end, in order: never between the halves of a surrogate pair.
QList<qsizetype> codePointEnds(QStringView text) {
    QList<qsizetype> ends;
    for (qsizetype end = 1; end <= text.size(); ++end) {
        if (end == text.size() || !text[end - 1].isHighSurrogate() || !text[end].isLowSurrogate())
            ends << end;
    }
    return ends;
}

// The index of the last of ends, from first on, whose stretch of text from start fits; first - 1
// when even the first is too wide. It gallops, then halves, as if a longer stretch were never
// narrower; whichever it finds was itself measured to fit.
qsizetype lastFitting(QStringView text, qsizetype start, const QList<qsizetype>& ends,
                      qsizetype first, const Fit& fit) {
    const auto fits = [&](qsizetype i) { return fit(text.mid(start, ends[i] - start)); };
    qsizetype fitting = first - 1;
    qsizetype tooWide = ends.size();
    for (qsizetype step = 1; fitting + step < tooWide; step *= 2) {
        if (!fits(fitting + step)) {
            tooWide = fitting + step;
            break;
        }
        fitting += step;
    }
    while (tooWide - fitting > 1) {
        const qsizetype middle = fitting + (tooWide - fitting) / 2;
        (fits(middle) ? fitting : tooWide) = middle;
    }
    return fitting;
}

// Appends text cut at ends (the last of them text's end) into lines, each as long as it can be
// while it fits, each followed by a line separator. A stretch between two ends that is too wide
// on its own is cut again at its code points when the ends are those of clusters.
void appendCut(QStringView text, const QList<qsizetype>& ends, bool clusters, const Fit& fit,
               QString& lines) {
    qsizetype start = 0;
    for (qsizetype next = 0; next < ends.size();) {
        const qsizetype fitting = lastFitting(text, start, ends, next, fit);
        const qsizetype end = std::max(fitting, next);
        const QStringView line = text.mid(start, ends[end] - start);
        if (fitting < next && clusters) {
            appendCut(line, codePointEnds(line), false, fit, lines);
        } else {
            lines += line;
            lines += kLineSeparator;
        }
        start = ends[end];
        next = end + 1;
    }
}

}  // namespace

int toolTipWrapWidth(const QFont& font) {
    return 80 * QFontMetrics(font).horizontalAdvance(QChar(u'x'));
}

QString withLinesWithin(const QString& text, const QFont& font, int width) {
    const Fit fit{font, qreal(width)};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QString lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QStringView shown = QStringView(text).mid(line.textStart(), line.textLength());
        if (line.naturalTextWidth() <= width) {
            lines += shown;
            continue;
        }
        if (!lines.isEmpty() && !lines.endsWith(kLineSeparator))
            lines += kLineSeparator;
        appendCut(shown, clusterEnds(shown), true, fit, lines);
    }
    layout.endLayout();
    if (lines.endsWith(kLineSeparator))
        lines.chop(1);
    return lines;
}

}  // namespace quorvane::ui
