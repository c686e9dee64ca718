/*
 * Extends a line edit with vertical centring, a painted border, a black insertion point and Ctrl
 * key actions that a subclass selects. A key passes two stages: event() claims it at the shortcut
 * override, then keyPressEvent() performs the action, and both ask handledKeyEquivalent() so that
 * they agree. Centring works through text margins, recomputed when the size or font changes. The
 * background colour is kept in the palette, while the border is drawn over the finished line edit.
 */
#include "qv_centered_line_edit.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "vcenter_text_frame.h"

namespace quorvane::ui {
namespace {

// Keeps the text clear of the border.
constexpr int kTextSideMargin = 2;

}  // namespace

QVCenteredLineEdit::QVCenteredLineEdit(QWidget* parent) : QLineEdit(parent) {
    // The style's own frame is turned off, as paintEvent() draws the border.
    setFrame(false);
    useBlackInsertionPoint();
    updateTextFrame();
}

std::optional<QVCenteredLineEdit::EditAction> QVCenteredLineEdit::keyEquivalent(
    const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (!(modifiers & Qt::ControlModifier) || (modifiers & Qt::ShiftModifier))
        return std::nullopt;
    switch (event.key()) {
        case Qt::Key_X:
            return EditAction::Cut;
        case Qt::Key_C:
            return EditAction::Copy;
        case Qt::Key_V:
            return EditAction::Paste;
        case Qt::Key_A:
            return EditAction::SelectAll;
        default:
            return std::nullopt;
    }
}

std::optional<QVCenteredLineEdit::EditAction> QVCenteredLineEdit::handledKeyEquivalent(
    const QKeyEvent& event) const {
    const auto action = keyEquivalent(event);
    if (action && handlesKeyEquivalent(*action))
        return action;
    // An action the subclass declines is reported as none, so the key goes on to QLineEdit and its
    // own handling.
    return std::nullopt;
}

void QVCenteredLineEdit::perform(EditAction action) {
    switch (action) {
        case EditAction::Cut:
            cut();
            break;
        case EditAction::Copy:
            copy();
            break;
        case EditAction::Paste:
            paste();
            break;
        case EditAction::SelectAll:
            selectAll();
            break;
    }
}

bool QVCenteredLineEdit::event(QEvent* event) {
    // Claim our key equivalents before any window shortcut can take them.
    if (event->type() == QEvent::ShortcutOverride &&
        handledKeyEquivalent(*static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the combination as an ordinary key press; the
        // action itself is performed in keyPressEvent(), not here.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void QVCenteredLineEdit::keyPressEvent(QKeyEvent* event) {
    if (const auto action = handledKeyEquivalent(*event)) {
        perform(*action);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void QVCenteredLineEdit::focusInEvent(QFocusEvent* event) {
    // Applied again at each focus, since a palette set in the meantime may have brought another
    // text colour.
    useBlackInsertionPoint();
    QLineEdit::focusInEvent(event);
}

void QVCenteredLineEdit::useBlackInsertionPoint() {
    // The line edit draws its insertion point in the text colour.
    QPalette palette = this->palette();
    // Leaving an already black palette alone avoids a needless palette change on every focus.
    if (palette.color(QPalette::Text) == Qt::black)
        return;
    palette.setColor(QPalette::Text, Qt::black);
    setPalette(palette);
}

void QVCenteredLineEdit::setLayerBorder(qreal width, const QColor& color) {
    // A negative width becomes 0, which paintEvent() takes as no border.
    borderWidth_ = std::max<qreal>(0, width);
    borderColor_ = color;
    update();
}

void QVCenteredLineEdit::setLayerBackgroundColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, color);
    setPalette(palette);
}

QColor QVCenteredLineEdit::layerBackgroundColor() const {
    return palette().color(QPalette::Base);
}

QRectF QVCenteredLineEdit::textFrame() const {
    return adjustedFrameToVerticallyCenterText(QRectF(rect()), fontMetrics().height());
}

void QVCenteredLineEdit::updateTextFrame() {
    // A line edit cannot draw outside itself, so a negative inset stays at zero here.
    const qreal inset = std::max<qreal>(0, textFrame().top() - rect().top());
    // Margins are whole pixels: an inset of 7.5 becomes 7 above and below. Rounding down means the
    // margins never take more height from the text than the computed inset does.
    const int margin = static_cast<int>(std::floor(inset));
    setTextMargins(kTextSideMargin, margin, kTextSideMargin, margin);
}

void QVCenteredLineEdit::paintEvent(QPaintEvent* event) {
    // The base class paints first, so that its background does not cover the border.
    QLineEdit::paintEvent(event);
    if (borderWidth_ <= 0 || !borderColor_.isValid() || borderColor_.alpha() == 0)
        return;
    QPainter painter(this);
    QPen pen(borderColor_);
    pen.setWidthF(borderWidth_);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = borderWidth_ / 2;
    // A pen stroke is centred on its path, so the rectangle moves in by half the width: a border
    // of 2 is drawn 1 pixel in and covers exactly the outer 2 pixels.
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}

void QVCenteredLineEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    updateTextFrame();
}

void QVCenteredLineEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // A new font changes the text height, and with it the margins that centre the text.
    if (event->type() == QEvent::FontChange)
        updateTextFrame();
}

}  // namespace quorvane::ui
