// The window's password field: masked text centred vertically. It handles Ctrl+V itself; every
// other key goes to the masked line edit, which never puts its text on the clipboard.
#pragma once

#include "qv_centered_line_edit.h"

namespace quorvane::ui {

class QVSecureTextField : public QVCenteredLineEdit {
    Q_OBJECT
 public:
    explicit QVSecureTextField(QWidget* parent = nullptr);

 protected:
    bool handlesKeyEquivalent(EditAction action) const override;
};

}  // namespace quorvane::ui
