/*
 * Runs a forgotten password through to a new one on two forms. A button press reads the fields,
 * stops with a tip if one is empty, and otherwise calls the account service with a completion
 * wrapped by reportOnScreen. The user name links the steps: the first form hands it on with
 * codeChecked, the second shows it read-only and passes it to sign-in once the password is set.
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
    const CodeRow row = addCodeRow(43);
    QLineEdit* code = row.code;
    HNCountDownButton* send = row.send;
    RBButton* next = addActionButton("next", "nextBtn", 87);
    addBackButton(116);

    onPress(send, [this, name, send] {
        if (tipsIfEmpty("phone_tips", {name->text()}))
            return;
        account().resetSendCode(
            name->text(), reportOnScreen([this, send] {
                // Counting starts in the completion rather than on the press, so a press with an
                // empty name costs the user no wait.
                send->startCountDownWithSecond(60);
                emit message(Localizable::text(QStringLiteral("send_code_success")));
            }));
    });
    onPress(next, [this, name, code] {
        // Copied before the request, so codeChecked carries the name that was checked even if the
        // field is edited before the answer comes.
        const QString n = name->text();
        if (tipsIfEmpty("phonen_number_tips", {n, code->text()}))
            return;
        account().resetCheckCode(n, code->text(),
                                 reportOnScreen([this, n] { emit codeChecked(n); }));
    });
}

ResetPasswordStepTwo::ResetPasswordStepTwo(const ScreenServices& services, const QString& username,
                                           QWidget* parent)
    : AccountScreen(services, QStringLiteral("resetPwdViewTwo"), 77, parent) {
    QLineEdit* name = readOnlyName(username, this);
    QLineEdit* password =
        titledField(this, "new_pwd", 43, "pwdField", &ControlFactory::createPwdTextField);
    RBButton* set = addActionButton("set_new_pwd", "setBtn", 88);
    addBackButton(117);

    onPress(set, [this, name, password] {
        const QString n = name->text();
        // The name is tested too: it comes from whoever opened this step, and the user cannot fill
        // it in here.
        if (tipsIfEmpty("login_tips", {n, password->text()}))
            return;
        account().setNewPassword(n, password->text(), reportOnScreen([this, n] {
                                     emit signInRequested(std::nullopt, n);
                                 }));
    });
}

}  // namespace quorvane::ui
