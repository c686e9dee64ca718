// The common ground of the window's input fields: the text centred in a tall field, a black
// insertion point, a layer-style border and background, and the clipboard key equivalents
// (Ctrl with X, C, V or A) that a field chooses to handle itself.
#pragma once

#include <QColor>
#include <QLineEdit>

#include <optional>

class QKeyEvent;

namespace quorvane::ui {

class QVCenteredLineEdit : public QLineEdit {
    Q_OBJECT
 public:
    enum class EditAction { Cut, Copy, Paste, SelectAll };

    // Ctrl (without Shift) with X, C, V or A; Shift+Ctrl+V is another key and gives nothing.
    static std::optional<EditAction> keyEquivalent(const QKeyEvent& event);

    void setLayerBorder(qreal width, const QColor& color);
    void setLayerBackgroundColor(const QColor& color);
    qreal layerBorderWidth() const { return borderWidth_; }
    QColor layerBorderColor() const { return borderColor_; }
    QColor layerBackgroundColor() const;

    // The rectangle the text is drawn and edited in.
    QRectF textFrame() const;

 protected:
    explicit QVCenteredLineEdit(QWidget* parent);

    // Whether this field handles the action itself; the others go to the line edit.
    virtual bool handlesKeyEquivalent(EditAction action) const = 0;

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

 private:
    std::optional<EditAction> handledKeyEquivalent(const QKeyEvent& event) const;
    void perform(EditAction action);
    void updateTextFrame();
    void useBlackInsertionPoint();

    qreal borderWidth_ = 0;
    QColor borderColor_;
};

}  // namespace quorvane::ui
