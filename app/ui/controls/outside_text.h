// How every control shows a text that comes from outside the application (the account service's
// messages and account information, a user name, a version): always as plain text, never as
// markup, on one line where the control has one line, and with a tooltip that stays small.
// Pure functions of their arguments (and of the tooltip's font); safe on any thread (the font
// metrics' owner aside). They never fail: any text, however long or odd, gives a result.
#pragma once

#include <QString>

class QFontMetrics;

namespace quorvane::ui {

// The most characters of an outside text that a control or its tooltip takes; the rest is cut
// and marked with "…".
inline constexpr qsizetype kOutsideTextLimit = 1000;

// text with every character that breaks a line or reorders the text after it shown as a space:
// the C0 controls (tab and line feed among them), DEL, the C1 controls, U+2028 and U+2029, the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and the
// object replacement character.
QString singleLineText(const QString& text);

// text cut to at most limit characters, never inside a character or a cluster that draws as one,
// with "…" after it when something was cut; text itself when it is no longer.
QString cutText(const QString& text, qsizetype limit = kOutsideTextLimit);

// The tooltip that shows text: empty for an empty text; otherwise the text on one line
// (singleLineText), cut (cutText), escaped, as a rich-text paragraph, so that Qt wraps it within
// a bounded width (80 "x" of the tooltip's font) and shows every "<", "&" and quote as it stands.
// Long runs without a break get invisible break opportunities between grapheme clusters (a flag,
// an emoji with its modifier or joiners, a syllable stay whole), so that no single word widens
// the tooltip; and a line that the tooltip's layout would still leave wider than that width, as
// a script's own line breaking may, is cut into lines that fit (withLinesWithin).
QString plainTextToolTip(const QString& text);

// text elided at its end with "…" to width pixels at metrics' font; text itself when it fits.
QString elideAtEnd(const QString& text, const QFontMetrics& metrics, int width);

// An outside text fitted to a one-line control.
struct OneLineText {
    QString line;         // the whole text on one line (singleLineText), cut (cutText)
    QString shown;        // line, cut to the width with "…" where it does not fit
    bool elided = false;  // shown is less than the whole text: cut to the width or the limit
    QString toolTip;      // plainTextToolTip() of the text when elided, else empty
};
OneLineText fitOneLine(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace quorvane::ui
