/*
 * Keeps the full text and fits it to one line again whenever the text, size or font changes, so a
 * widened label can show more of it.
 */
#include "eliding_label.h"

#include <QEvent>
#include <QFontMetrics>

#include "outside_text.h"

namespace quorvane::ui {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidingLabel::setFullText(const QString& text) {
    fullText_ = text;
    refresh();
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refresh();
}

void ElidingLabel::refresh() {
    const OneLineText fitted = fitOneLine(fullText_, QFontMetrics(font()), contentsRect().width());
    // Setting text can cause a new layout and another resize, so an unchanged text is not set
    // again.
    if (fitted.shown != text())
        setText(fitted.shown);
    elided_ = fitted.elided;
    setToolTip(fitted.toolTip);
}

}  // namespace quorvane::ui
