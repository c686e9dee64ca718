/*
 * Builds the screens' labels, fields and buttons with a common look. Each factory makes the
 * control without a parent, sets it up fully and passes it to adopt(), which puts it into the
 * parent view. The two field types share makeField(), and the blue and green buttons differ only
 * in the colour given to createSmallButton().
 */
#include "control_factory.h"

#include <QAbstractButton>
#include <QLabel>

#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "ui_fonts.h"

namespace quorvane::ui {
namespace {

// Used for the field borders, the action button's background and the small blue title, so a change
// shows in all three.
const QColor kBlue(0x00, 0x7B, 0xFF);
const QColor kBlueHover(0x00, 0x6A, 0xE8);
const QColor kGreen(0x6F, 0xC1, 0x4A);
const QColor kSmallHover(0xE5, 0xE5, 0xE5);

// Sets the roles for both label and button text. The Disabled group is left alone, so a disabled
// control keeps its palette's own colour.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}

// Puts a made control into its parent view, shown there (at once when the parent is showing).
template <typename Control>
Control* adopt(Control* control, QWidget* parent) {
    // setParent() hides a widget, hence the show() after it. Without a parent the control stays
    // hidden and belongs to the caller.
    if (parent) {
        control->setParent(parent);
        control->show();
    }
    return control;
}

template <typename Field>
Field* makeField(const QString& text, QWidget* parent) {
    auto* field = new Field();
    field->setGeometry(0, 0, 320, 30);
    field->setFont(systemFont(12));
    field->setLayerBorder(1, kBlue);
    field->setLayerBackgroundColor(Qt::white);
    field->setText(text);
    return adopt(field, parent);
}

TitleParameters centred(const QFont& font, const QColor& color) {
    TitleParameters parameters;
    parameters.alignment = Qt::AlignHCenter;
    parameters.font = font;
    parameters.color = color;
    return parameters;
}

}  // namespace

QLabel* ControlFactory::createTitleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel();
    // Plain text keeps markup in the text from being interpreted: "<b>" appears as those three
    // characters.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(116, 0, 80, 20);
    label->setFont(boldSystemFont(10));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColor(label, Qt::black);
    return adopt(label, parent);
}

QVTextField* ControlFactory::createTextField(const QString& text, QWidget* parent) {
    return makeField<QVTextField>(text, parent);
}

QVSecureTextField* ControlFactory::createPwdTextField(const QString& text, QWidget* parent) {
    return makeField<QVSecureTextField>(text, parent);
}

RBButton* ControlFactory::createActionButton(const QString& text, QWidget* parent) {
    auto* button = new RBButton();
    button->setGeometry(0, 90, 160, 40);
    button->setTitle(text, centred(boldSystemFont(12), Qt::white));
    button->setNormalColor(Qt::white);
    button->setBackgroundNormalColor(kBlue);
    button->setBackgroundHoverColor(kBlueHover);
    // Comes after the title and colours, so that the update for the current state finds them all
    // set.
    button->updateButtonApperaceWithState(button->buttonState());
    return adopt(button, parent);
}

RBButton* ControlFactory::createSmallButton(const QString& text, const QColor& titleColor,
                                            QWidget* parent) {
    auto* button = new RBButton();
    button->setGeometry(0, 90, 160, 40);
    button->setTitle(text, centred(systemFont(12), titleColor));
    button->setNormalColor(titleColor);
    button->setBackgroundNormalColor(Qt::white);
    button->setBackgroundHoverColor(kSmallHover);
    button->updateButtonApperaceWithState(button->buttonState());
    return adopt(button, parent);
}

RBButton* ControlFactory::createBlueSmallButton(const QString& text, QWidget* parent) {
    return createSmallButton(text, kBlue, parent);
}

RBButton* ControlFactory::createGreenSmallButton(const QString& text, QWidget* parent) {
    return createSmallButton(text, kGreen, parent);
}

void ControlFactory::setTitleButton(QAbstractButton* button, const QString& text,
                                    const TitleParameters& parameters) {
    if (!button)
        return;
    const QFont font = parameters.font.value_or(systemFont(16));
    const QColor color = parameters.color.value_or(QColor(Qt::white));
    const Qt::Alignment alignment = parameters.alignment.value_or(Qt::AlignLeft);
    // An RBButton takes the whole style as an attributed title and returns here, with its text
    // passed on unchanged; the ampersand doubling below is for other buttons.
    if (auto* rb = qobject_cast<RBButton*>(button)) {
        rb->setTitle(QStringLiteral(" "));
        rb->setAttributedTitle(AttributedTitle{text, font, color, alignment});
        return;
    }
    QString plain = text;
    // Qt reads a single "&" in a button's text as a shortcut mark. "Q&A" is stored as "Q&&A" and
    // so shows as "Q&A".
    plain.replace(QLatin1Char('&'), QLatin1String("&&"));
    button->setText(plain);
    button->setFont(font);
    setTextColor(button, color);
}

}  // namespace quorvane::ui
