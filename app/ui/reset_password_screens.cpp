/*
 * Resets a password in two screens: the first has a code sent and checked for a user name, the
 * second sets the new password. Each press checks for empty fields, calls the account service and
 * leaves the reply to reportOnScreen, whose tasks run only while the screen lives. That is why
 * plain pointers to child widgets can be captured here.
 */
#include "reset_password_screens.h"

#include <QLabel>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "send_code_button.h"

namespace quorvane::ui {

ResetPasswordStepOne::ResetPasswordStepOne(const ScreenServices& services, QWidget* parent)
    : AccountScreen(services, QStringLiteral("resetPwdViewOne"), 77, parent) {
    QLineEdit* name =
        titledField(this, "username", 0, "nameField", &ControlFactory::createTextField);
    titleAt(this, "phone_code", QRect(116, 43, 80, 14));
    HNCountDownButton* send =
        named(makeSendCodeButton(scheduler(), this), "sendCodeBtn", QRect(266, 57, 90, 24));
    QLineEdit* code = named(ControlFactory::createTextField(QString(), this), "codeField",
                            QRect(116, 57, 140, 24));
    RBButton* next =
        named(ControlFactory::createActionButton(Localizable::text(QStringLiteral("next")), this),
              "nextBtn", QRect(116, 87, 240, 25));
    addBackButton(116);

    onPress(send, [this, name, send] {
        if (tipsIfEmpty("phone_tips", {name->text()}))
            return;
        account().resetSendCode(
            name->text(), reportOnScreen([this, send] {
                // Reached only on success; after a failure the count does not start and the code
                // can be requested again.
                send->startCountDownWithSecond(60);
                emit message(Localizable::text(QStringLiteral("send_code_success")));
            }));
    });
    onPress(next, [this, name, code] {
        // The name field can still be edited while the request runs, so the copy makes codeChecked
        // carry the name that was really checked.
        const QString n = name->text();
        if (tipsIfEmpty("phonen_number_tips", {n, code->text()}))
            return;
        account().resetCheckCode(n, code->text(),
                                 reportOnScreen([this, n] { emit codeChecked(n); }));
    });
}

// The name is fixed to the one given, and only the password is typed in.
ResetPasswordStepTwo::ResetPasswordStepTwo(const ScreenServices& services, const QString& username,
                                           QWidget* parent)
    : AccountScreen(services, QStringLiteral("resetPwdViewTwo"), 77, parent) {
    QLineEdit* name = readOnlyName(username, this);
    QLineEdit* password =
        titledField(this, "new_pwd", 43, "pwdField", &ControlFactory::createPwdTextField);
    RBButton* set = named(
        ControlFactory::createActionButton(Localizable::text(QStringLiteral("set_new_pwd")), this),
        "setBtn", QRect(116, 88, 240, 25));
    addBackButton(117);

    onPress(set, [this, name, password] {
        const QString n = name->text();
        if (tipsIfEmpty("login_tips", {n, password->text()}))
            return;
        // On success the sign-in screen is requested with the name filled in; nullopt leaves its
        // kind to the last one used.
        account().setNewPassword(n, password->text(), reportOnScreen([this, n] {
                                     emit signInRequested(std::nullopt, n);
                                 }));
    });
}

}  // namespace quorvane::ui
