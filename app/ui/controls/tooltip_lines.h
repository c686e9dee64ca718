// The lines of a tooltip's text kept within the tooltip's width, whatever its layout makes of
// them: a script's own line breaking may leave a long run without a place to wrap, and the
// tooltip's label wraps only where its layout finds one.
#pragma once

#include <QString>

class QFont;

namespace quorvane::ui {

// The width a tooltip's rich text wraps to: 80 "x" of font, as QTextDocument::adjustSize() in
// the tooltip's label takes it.
int toolTipWrapWidth(const QFont& font);

// text with a line separator (U+2028) put wherever a line of it, laid out as the tooltip's label
// lays it out (in font, wrapped only at word boundaries, to width), would be wider than width.
// Such a line is cut at grapheme-cluster boundaries into lines each as long as it can be within
// width, each measured by the layout on its own, with a separator before and after them; a
// cluster wider than width on its own is cut so at its code points (never inside a surrogate
// pair), and a code point wider than width on its own is a line of its own. Lines that fit are
// left as they are, for the label to wrap. text holds no line separator.
QString withLinesWithin(const QString& text, const QFont& font, int width);

}  // namespace quorvane::ui
