// The pieces that the account screens (open account, reset password, second-factor binding) build
// their columns from: a title and a named control at a given frame, a titled field, and the
// read-only user name at the head of a column.
#pragma once

#include <QLatin1String>
#include <QLineEdit>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

namespace quorvane::ui {

// A title with the localized text of key, at frame.
QLabel* titleAt(QWidget* parent, const char* key, const QRect& frame);

// control, named and placed at frame.
template <typename Control>
Control* named(Control* control, const char* name, const QRect& frame) {
    control->setObjectName(QLatin1String(name));
    control->setGeometry(frame);
    return control;
}

// A row of the column at top: the title of titleKey and, below it, a field made by create with
// text, named name. The title is made first.
template <typename Field>
Field* titledField(QWidget* parent, const char* titleKey, int top, const char* name,
                   Field* (*create)(const QString&, QWidget*), const QString& text = QString()) {
    titleAt(parent, titleKey, QRect(116, top, 80, 14));
    return named(create(text, parent), name, QRect(116, top + 15, 240, 24));
}

// The user-name row at the head of a column: its title and a "nameField" showing username, which
// cannot be edited.
QLineEdit* readOnlyName(const QString& username, QWidget* parent);

}  // namespace quorvane::ui
