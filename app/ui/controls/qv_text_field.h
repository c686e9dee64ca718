// The window's plain text field: text centred vertically, and Ctrl+X, C, V and A handled by the
// field itself through the clipboard.
#pragma once

#include "qv_centered_line_edit.h"

namespace quorvane::ui {

class QVTextField : public QVCenteredLineEdit {
    Q_OBJECT
 public:
    explicit QVTextField(QWidget* parent = nullptr);

 protected:
    bool handlesKeyEquivalent(EditAction action) const override;
};

}  // namespace quorvane::ui
