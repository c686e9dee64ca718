/*
 * Accepts every edit action without looking at which one it is.
 */
#include "qv_text_field.h"

namespace quorvane::ui {

QVTextField::QVTextField(QWidget* parent) : QVCenteredLineEdit(parent) {}

bool QVTextField::handlesKeyEquivalent(EditAction) const {
    return true;
}

}  // namespace quorvane::ui
