// The window's push button. It draws itself (background, border, corner radius, image and a
// styled title) in one of four looks chosen from the pointer and the mouse button, and sends its
// click action on the next pass of the event loop, after the mouse event has been handled: to
// whatever is connected to actionSent(), and to the block given with qv_addControlAction().
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>

#include <array>
#include <functional>

#include "outside_text.h"
#include "title_parameters.h"

namespace quorvane::ui {

class RBButtonBlockTarget;

enum RBButtonState : unsigned {
    RBButtonStateNormal = 0,
    RBButtonStateHover = 1,
    RBButtonStateHighlight = 2,
    RBButtonStateSelected = 3,
};

class RBButton : public QAbstractButton {
    Q_OBJECT
 public:
    using Block = std::function<void(RBButton* sender)>;

    explicit RBButton(QWidget* parent = nullptr);
    ~RBButton() override;

    // Selection and border; each redraws in the current state at once.
    bool canSelected() const { return canSelected_; }
    void setCanSelected(bool canSelected);
    bool hasBorder() const { return hasBorder_; }
    void setHasBorder(bool hasBorder);

    unsigned buttonState() const { return buttonState_; }
    // A new state is stored, sets selected to (state == selected) and redraws; the current state
    // changes nothing.
    void setButtonState(unsigned state);
    bool selected() const { return selected_; }
    bool hover() const { return hover_; }

    // Per-look values. Setting one does not redraw; it shows at the next redraw.
    qreal cornerNormalRadius() const { return looks_[0].cornerRadius; }
    qreal cornerHoverRadius() const { return looks_[1].cornerRadius; }
    qreal cornerHighlightRadius() const { return looks_[2].cornerRadius; }
    qreal cornerSelectedRadius() const { return looks_[3].cornerRadius; }
    void setCornerNormalRadius(qreal value) { looks_[0].cornerRadius = value; }
    void setCornerHoverRadius(qreal value) { looks_[1].cornerRadius = value; }
    void setCornerHighlightRadius(qreal value) { looks_[2].cornerRadius = value; }
    void setCornerSelectedRadius(qreal value) { looks_[3].cornerRadius = value; }

    qreal borderNormalWidth() const { return looks_[0].borderWidth; }
    qreal borderHoverWidth() const { return looks_[1].borderWidth; }
    qreal borderHighlightWidth() const { return looks_[2].borderWidth; }
    qreal borderSelectedWidth() const { return looks_[3].borderWidth; }
    void setBorderNormalWidth(qreal value) { looks_[0].borderWidth = value; }
    void setBorderHoverWidth(qreal value) { looks_[1].borderWidth = value; }
    void setBorderHighlightWidth(qreal value) { looks_[2].borderWidth = value; }
    void setBorderSelectedWidth(qreal value) { looks_[3].borderWidth = value; }

    QColor borderNormalColor() const { return looks_[0].borderColor; }
    QColor borderHoverColor() const { return looks_[1].borderColor; }
    QColor borderHighlightColor() const { return looks_[2].borderColor; }
    QColor borderSelectedColor() const { return looks_[3].borderColor; }
    void setBorderNormalColor(const QColor& value) { looks_[0].borderColor = value; }
    void setBorderHoverColor(const QColor& value) { looks_[1].borderColor = value; }
    void setBorderHighlightColor(const QColor& value) { looks_[2].borderColor = value; }
    void setBorderSelectedColor(const QColor& value) { looks_[3].borderColor = value; }

    // Title colours; a look without its own colour uses normalColor (black at first).
    QColor normalColor() const { return looks_[0].textColor; }
    QColor hoverColor() const { return looks_[1].textColor; }
    QColor highlightColor() const { return looks_[2].textColor; }
    QColor selectedColor() const { return looks_[3].textColor; }
    void setNormalColor(const QColor& value) { looks_[0].textColor = value; }
    void setHoverColor(const QColor& value) { looks_[1].textColor = value; }
    void setHighlightColor(const QColor& value) { looks_[2].textColor = value; }
    void setSelectedColor(const QColor& value) { looks_[3].textColor = value; }

    QIcon normalImage() const { return looks_[0].image; }
    QIcon hoverImage() const { return looks_[1].image; }
    QIcon highlightImage() const { return looks_[2].image; }
    QIcon selectedImage() const { return looks_[3].image; }
    void setNormalImage(const QIcon& value) { looks_[0].image = value; }
    void setHoverImage(const QIcon& value) { looks_[1].image = value; }
    void setHighlightImage(const QIcon& value) { looks_[2].image = value; }
    void setSelectedImage(const QIcon& value) { looks_[3].image = value; }
    // The image last taken from a look; shown on every redraw.
    QIcon defaultImage() const { return defaultImage_; }

    // Backgrounds; a look without its own colour uses backgroundNormalColor (white at first).
    QColor backgroundNormalColor() const { return looks_[0].background; }
    QColor backgroundHoverColor() const { return looks_[1].background; }
    QColor backgroundHighlightColor() const { return looks_[2].background; }
    QColor backgroundSelectedColor() const { return looks_[3].background; }
    void setBackgroundNormalColor(const QColor& value) { looks_[0].background = value; }
    void setBackgroundHoverColor(const QColor& value) { looks_[1].background = value; }
    void setBackgroundHighlightColor(const QColor& value) { looks_[2].background = value; }
    void setBackgroundSelectedColor(const QColor& value) { looks_[3].background = value; }

    // What is drawn now. A redraw of a look replaces these; setLayerBackgroundColor() changes the
    // background at once, until the next redraw.
    qreal layerCornerRadius() const { return layer_.cornerRadius; }
    qreal layerBorderWidth() const { return layer_.borderWidth; }
    QColor layerBorderColor() const { return layer_.borderColor; }
    QColor layerBackgroundColor() const { return layer_.background; }
    void setLayerBackgroundColor(const QColor& color);

    // Draws the look of the given state; a value outside 0 to 3 takes no colours, radius 0 and
    // width 0.
    void updateButtonApperaceWithState(unsigned state);
    // Recolours a non-empty title.
    void setFontColor(const QColor& color);

    // The plain title: the button's own font, centred, recoloured with normalColor.
    void setTitle(const QString& text);
    // The title's text (text() holds it with every "&" doubled, so that none makes a shortcut).
    QString title() const { return title_.text; }
    // A styled title: the parameters over the current title's attributes (or bold 14 px, white,
    // left for an empty title).
    void setTitle(const QString& text, const TitleParameters& parameters);
    const AttributedTitle& attributedTitle() const { return title_; }
    void setAttributedTitle(const AttributedTitle& title);
    // The title as drawn, as plain text on one line (control characters as spaces): cut at its
    // end with "…" where it is wider than the button; then the whole title, escaped and cut to a
    // bounded length, is the button's tooltip (plainTextToolTip). The fit is kept, and made again
    // when the title or its font changes (both only through a title setter) or the button is
    // resized, not on every redraw.
    QString shownTitle() const;

    // Makes the block the click action, replacing an earlier block.
    void qv_addControlAction(Block block);
    // Runs the block action at once with this button as sender, when there is one.
    void qv_doBlock();
    RBButtonBlockTarget* rbTarget() const { return rbTarget_; }

    QSize sizeHint() const override;

 signals:
    // The click action, on the next pass of the event loop after a click inside the button.
    void actionSent(quorvane::ui::RBButton* sender);

 protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

 private:
    struct Look {
        qreal cornerRadius = 0;
        qreal borderWidth = 0;
        QColor borderColor;
        QColor textColor;
        QIcon image;
        QColor background;
    };
    struct Layer {
        qreal cornerRadius = 0;
        qreal borderWidth = 0;
        QColor borderColor = Qt::transparent;
        QColor background;
    };

    void commonInitialize();
    void initializeUI();
    void pointerEntered();
    void pointerExited();
    void sendActionLater();
    void applyTitle(AttributedTitle title);
    void drawTitle(QPainter& painter, const QRectF& bounds) const;
    int titleWidth() const;
    // Fits the title to the button's width again and sets the tooltip that goes with it.
    void fitTitle();

    bool canSelected_ = false;
    bool hasBorder_ = false;
    unsigned buttonState_ = RBButtonStateNormal;
    bool selected_ = false;
    bool hover_ = false;
    bool pressed_ = false;
    std::array<Look, 4> looks_;
    QIcon defaultImage_;
    Layer layer_;
    AttributedTitle title_;
    OneLineText fittedTitle_;  // the title fitted to fittedWidth_ pixels
    int fittedWidth_ = 0;
    RBButtonBlockTarget* rbTarget_ = nullptr;
};

}  // namespace quorvane::ui
