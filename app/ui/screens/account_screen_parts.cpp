#include "account_screen_parts.h"

#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "outside_text.h"
#include "qv_text_field.h"

namespace quorvane::ui {

QLabel* titleAt(QWidget* parent, const char* key, const QRect& frame) {
    QLabel* label = ControlFactory::createTitleLabel(Localizable::text(QLatin1String(key)), parent);
    label->setGeometry(frame);
    return label;
}

QLineEdit* readOnlyName(const QString& username, QWidget* parent) {
    QLineEdit* field =
        titledField(parent, "username", 0, "nameField", &ControlFactory::createTextField, username);
    field->setReadOnly(true);
    field->setEnabled(false);
    // A long name shows its start; the whole name, as plain text, is the tooltip.
    field->setCursorPosition(0);
    field->setToolTip(plainTextToolTip(username));
    return field;
}

}  // namespace quorvane::ui
