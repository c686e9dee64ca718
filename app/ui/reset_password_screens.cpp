// The reset-password flow: step one sends a code to the phone of a user name and checks it; step
// two sets the new password. Step two is also where a sign-in refused with "SET NEW PASSWORD"
// leads.
#include <QLabel>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "send_code_button.h"
#include "view_controller.h"

namespace quorvane::ui {

void ViewController::setupResetPwdViewOne() {
    QWidget* background = makeScreenBackground(77, QStringLiteral("resetPwdViewOne"));
    resetPwdViewOne_ = background;

    QPointer<QLineEdit> name =
        titledField(background, "username", 0, "nameField", &ControlFactory::createTextField);
    titleAt(background, "phone_code", QRect(116, 43, 80, 14));
    QPointer<HNCountDownButton> send = named(makeSendCodeButton(*services_.scheduler, background),
                                             "sendCodeBtn", QRect(266, 57, 90, 24));
    QPointer<QLineEdit> code =
        named(createTextField(QString(), background), "codeField", QRect(116, 57, 140, 24));
    RBButton* next =
        named(createActionButton(Localizable::text(QStringLiteral("next")), background), "nextBtn",
              QRect(116, 87, 240, 25));
    addBackButton(background, 116);

    onPress(send, [name, send](ViewController& owner) {
        if (!name)
            return;
        if (owner.tipsIfEmpty("phone_tips", {name->text()}))
            return;
        app::PVAPI::reset_sendcode_username(
            name->text(), owner.reportOnMain([send](ViewController& vc) {
                if (send)
                    send->startCountDownWithSecond(60);
                vc.showMessage(Localizable::text(QStringLiteral("send_code_success")));
            }));
    });
    onPress(next, [name, code](ViewController& owner) {
        if (!name || !code)
            return;
        const QString n = name->text();
        if (owner.tipsIfEmpty("phonen_number_tips", {n, code->text()}))
            return;
        app::PVAPI::resetPassword_username(
            n, code->text(),
            owner.reportOnMain([n](ViewController& vc) { vc.switchToResetPwdViewTwo(n); }));
    });
}

void ViewController::setupResetPwdViewTwo(const QString& username) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("resetPwdViewTwo"));
    resetPwdViewTwo_ = background;

    QPointer<QLineEdit> name = readOnlyName(username, background);
    QPointer<QLineEdit> password =
        titledField(background, "new_pwd", 43, "pwdField", &ControlFactory::createPwdTextField);
    RBButton* set =
        named(createActionButton(Localizable::text(QStringLiteral("set_new_pwd")), background),
              "setBtn", QRect(116, 88, 240, 25));
    addBackButton(background, 117);

    onPress(set, [name, password](ViewController& owner) {
        if (!name || !password)
            return;
        const QString n = name->text();
        if (owner.tipsIfEmpty("login_tips", {n, password->text()}))
            return;
        app::PVAPI::setNewPassword_username(
            n, password->text(),
            owner.reportOnMain([n](ViewController& vc) { vc.switchToLoginView(vc.lastType_, n); }));
    });
}

}  // namespace quorvane::ui
