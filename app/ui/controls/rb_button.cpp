/*
 * Keeps four stored looks and copies the one for the current state into the layer, the image and
 * the title colour, from which painting works. Pointer and mouse handlers go through
 * setButtonState(), which ignores a repeated state and otherwise has
 * updateButtonApperaceWithState() do the copying. Titles take a separate path: each setter ends in
 * applyTitle(), which stores the text and fits it to the width. A click is queued by
 * sendActionLater() and comes out as actionSent(), to which the block target is connected.
 */
#include "rb_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "outside_text.h"
#include "rb_button_block_target.h"
#include "ui_fonts.h"

namespace quorvane::ui {
namespace {

constexpr int kPlainTitlePixelSize = 13;
constexpr int kTitleSideInset = 2;

// A default QColor is invalid yet has alpha 255, so the alpha test alone would let an unset colour
// be painted.
bool isDrawable(const QColor& color) {
    return color.isValid() && color.alpha() > 0;
}

}  // namespace

RBButton::RBButton(QWidget* parent) : QAbstractButton(parent) {
    commonInitialize();
}

RBButton::~RBButton() = default;

void RBButton::commonInitialize() {
    // The two fallback colours come first, because setCanSelected() and setHasBorder() already
    // redraw and read them.
    setNormalColor(Qt::black);
    setBackgroundNormalColor(Qt::white);
    setCanSelected(false);
    setHasBorder(false);
    initializeUI();
}

void RBButton::initializeUI() {
    setFocusPolicy(Qt::NoFocus);
    setFontColor(normalColor());
    // A click by other means than the mouse (accessibility, click()) sends the action as well.
    connect(this, &QAbstractButton::clicked, this, [this] { sendActionLater(); });
}

void RBButton::setCanSelected(bool canSelected) {
    canSelected_ = canSelected;
    updateButtonApperaceWithState(buttonState_);
}

void RBButton::setHasBorder(bool hasBorder) {
    hasBorder_ = hasBorder;
    updateButtonApperaceWithState(buttonState_);
}

void RBButton::setButtonState(unsigned state) {
    if (state == buttonState_)
        return;
    buttonState_ = state;
    selected_ = (state == RBButtonStateSelected);
    updateButtonApperaceWithState(state);
}

void RBButton::setLayerBackgroundColor(const QColor& color) {
    layer_.background = color;
    update();
}

void RBButton::updateButtonApperaceWithState(unsigned state) {
    Look look;
    if (state < looks_.size()) {
        look = looks_[state];
        // A look without an image leaves the earlier one in place: with only a hover image set, it
        // stays after the pointer has left.
        if (!look.image.isNull())
            defaultImage_ = look.image;
    }
    setFontColor(look.textColor.isValid() ? look.textColor : normalColor());
    if (hasBorder_) {
        layer_.cornerRadius = look.cornerRadius;
        layer_.borderWidth = look.borderWidth;
        layer_.borderColor = look.borderColor;
    } else {
        // The corner radius belongs to the border: without a border the background is square,
        // whatever radius the look holds.
        layer_.cornerRadius = 0;
        layer_.borderWidth = 0;
        layer_.borderColor = Qt::transparent;
    }
    layer_.background = look.background.isValid() ? look.background : backgroundNormalColor();
    update();
}

void RBButton::setFontColor(const QColor& color) {
    if (title_.isEmpty() || title_.color == color)
        return;
    title_.color = color;
    update();
}

void RBButton::setTitle(const QString& text) {
    applyTitle(AttributedTitle{text, systemFont(kPlainTitlePixelSize), QColor(), Qt::AlignHCenter});
    // Must follow applyTitle(), since setFontColor() skips an empty title and would otherwise
    // recolour the old one.
    setFontColor(normalColor());
}

void RBButton::setTitle(const QString& text, const TitleParameters& parameters) {
    // The defaults are read before the plain setTitle() below overwrites font, colour and
    // alignment. With a bold red title and parameters that give only blue, the new title is bold
    // and blue.
    AttributedTitle defaults{QString(), boldSystemFont(14), Qt::white, Qt::AlignLeft};
    if (!title_.isEmpty()) {
        defaults.font = title_.font;
        if (title_.color.isValid())
            defaults.color = title_.color;
        defaults.alignment = title_.alignment;
    }
    setTitle(QStringLiteral(" "));
    applyTitle(AttributedTitle{text, parameters.font.value_or(defaults.font),
                               parameters.color.value_or(defaults.color),
                               parameters.alignment.value_or(defaults.alignment)});
}

void RBButton::setAttributedTitle(const AttributedTitle& title) {
    applyTitle(title);
}

void RBButton::applyTitle(AttributedTitle title) {
    title_ = std::move(title);
    // The plain text serves accessibility only; "&" must not turn into a shortcut.
    QString plain = title_.text;
    plain.replace(QLatin1Char('&'), QLatin1String("&&"));
    QAbstractButton::setText(plain);
    // Comes before updateGeometry(), because sizeHint() measures the fitted title.
    fitTitle();
    updateGeometry();
    update();
}

void RBButton::qv_addControlAction(Block block) {
    if (rbTarget_) {
        // deleteLater() leaves the old target alive for a while, so it is disconnected at once;
        // otherwise a click in between would run both blocks. It is not deleted directly because
        // its own block may be the caller. A click still queued here runs the new block.
        disconnect(this, nullptr, rbTarget_, nullptr);
        rbTarget_->deleteLater();
    }
    rbTarget_ = new RBButtonBlockTarget(std::move(block), this);
    connect(this, &RBButton::actionSent, rbTarget_, &RBButtonBlockTarget::invoke);
}

// Bypasses actionSent(), so other receivers of that signal hear nothing.
void RBButton::qv_doBlock() {
    if (rbTarget_)
        rbTarget_->invoke(this);
}

QSize RBButton::sizeHint() const {
    const QFontMetrics metrics(title_.isEmpty() ? systemFont(kPlainTitlePixelSize) : title_.font);
    // A font 15 pixels high gives 23 and is raised to 24; one 18 high gives 26.
    return {metrics.horizontalAdvance(fittedTitle_.line) + 16, std::max(24, metrics.height() + 8)};
}

bool RBButton::event(QEvent* event) {
    // Placed in a view: show the look of the current state.
    if (event->type() == QEvent::ParentChange)
        updateButtonApperaceWithState(buttonState_);
    return QAbstractButton::event(event);
}

void RBButton::pointerEntered() {
    hover_ = true;
    // A selected button keeps its look while the pointer comes and goes; only hover_ changes.
    if (!selected_)
        setButtonState(RBButtonStateHover);
}

void RBButton::pointerExited() {
    hover_ = false;
    if (!selected_)
        setButtonState(RBButtonStateNormal);
}

void RBButton::enterEvent(QEnterEvent* event) {
    pointerEntered();
    event->accept();
}

void RBButton::leaveEvent(QEvent* event) {
    pointerExited();
    event->accept();
}

// The three mouse handlers do not call the base class, so a mouse click does not emit clicked().
// If it did, the connection made in initializeUI() would send the action a second time.
void RBButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    if (isEnabled() && !selected_)
        setButtonState(RBButtonStateHighlight);
    event->accept();
}

void RBButton::mouseMoveEvent(QMouseEvent* event) {
    // While the mouse button is held the pointer is tracked here, as no enter or leave arrives.
    if (pressed_) {
        const bool inside = rect().contains(event->position().toPoint());
        // Comparing with hover_ acts on crossings alone. A press shows highlight, dragging out
        // shows normal, and dragging back in shows hover, not highlight.
        if (inside && !hover_) {
            pointerEntered();
        } else if (!inside && hover_) {
            pointerExited();
        }
    }
    event->accept();
}

void RBButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = false;
    event->accept();
    if (!isEnabled())
        return;
    // The release position decides whether this was a click.
    const bool inside = rect().contains(event->position().toPoint());
    // On a selectable button the first click goes from highlight (2) to selected (3). The next
    // press leaves the look alone, and its release goes from 3 to normal (0). The hover look then
    // waits for the next enter.
    if (canSelected_ && inside) {
        selected_ = !selected_;
        setButtonState(selected_ ? RBButtonStateSelected : RBButtonStateNormal);
    } else if (!selected_) {
        setButtonState(RBButtonStateNormal);
    }
    // Queued after the state change, so receivers see the new value of selected().
    if (inside)
        sendActionLater();
}

void RBButton::sendActionLater() {
    // Queued on the button, so that a button deleted in the meantime sends nothing.
    QMetaObject::invokeMethod(
        this, [this] { emit actionSent(this); }, Qt::QueuedConnection);
}

void RBButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    // At most half the shorter side: a radius of 20 on a 40 by 24 button becomes 12.
    const qreal radius =
        std::clamp<qreal>(layer_.cornerRadius, 0, std::min(bounds.width(), bounds.height()) / 2);

    if (isDrawable(layer_.background)) {
        QPainterPath shape;
        shape.addRoundedRect(bounds, radius, radius);
        painter.fillPath(shape, layer_.background);
    }
    if (!defaultImage_.isNull()) {
        const QSize available = size();
        const QPixmap image = defaultImage_.pixmap(available, devicePixelRatioF());
        QSizeF shown = image.deviceIndependentSize();
        // Shrinks to fit but never enlarges: a 48 by 24 pixmap in a 32 by 32 button is bounded to
        // 32 by 24, then drawn at 32 by 16.
        shown.scale(shown.boundedTo(QSizeF(available)), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), shown);
        target.moveCenter(bounds.center());
        painter.drawPixmap(target, image, QRectF(image.rect()));
    }
    drawTitle(painter, bounds);
    if (layer_.borderWidth > 0 && isDrawable(layer_.borderColor)) {
        // A pen is centred on its path, so the path moves in by half the width to keep the stroke
        // inside the button. With width 2 and radius 6 the path has radius 5 and the outer edge 6.
        const qreal half = layer_.borderWidth / 2;
        QPen pen(layer_.borderColor);
        pen.setWidthF(layer_.borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal inner = std::max<qreal>(0, radius - half);
        painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), inner, inner);
    }
}

void RBButton::drawTitle(QPainter& painter, const QRectF& bounds) const {
    if (title_.isEmpty())
        return;
    painter.setFont(title_.font);
    painter.setPen(title_.color.isValid() ? title_.color : QColor(Qt::black));
    const QRectF area = bounds.adjusted(kTitleSideInset, 0, -kTitleSideInset, 0);
    // Vertical flags are dropped, so a title stays centred vertically whatever alignment it was
    // given.
    const Qt::Alignment horizontal = title_.alignment & Qt::AlignHorizontal_Mask;
    painter.drawText(area, static_cast<int>(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine,
                     fittedTitle_.shown);
}

// Must match the area in drawTitle(), or titles are cut too early or overrun it: a 100 pixel
// button leaves 96.
int RBButton::titleWidth() const {
    return width() - 2 * kTitleSideInset;
}

void RBButton::fitTitle() {
    // Kept so that shownTitle() can tell when the stored fit is out of date.
    fittedWidth_ = titleWidth();
    fittedTitle_ = fitOneLine(title_.text, QFontMetrics(title_.font), fittedWidth_);
    setToolTip(fittedTitle_.toolTip);
}

QString RBButton::shownTitle() const {
    // A hidden button gets its resize event only when it is shown; until then its title is
    // fitted here, to its width of now, as it will be drawn.
    if (fittedWidth_ != titleWidth())
        return fitOneLine(title_.text, QFontMetrics(title_.font), titleWidth()).shown;
    return fittedTitle_.shown;
}

void RBButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    fitTitle();
}

}  // namespace quorvane::ui
