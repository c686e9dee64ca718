/*
 * Masks the typed text and handles only Paste itself, leaving the other key equivalents to
 * QLineEdit.
 */
#include "qv_secure_text_field.h"

namespace quorvane::ui {

QVSecureTextField::QVSecureTextField(QWidget* parent) : QVCenteredLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
}

bool QVSecureTextField::handlesKeyEquivalent(EditAction action) const {
    return action == EditAction::Paste;
}

}  // namespace quorvane::ui
