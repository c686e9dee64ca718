// The open-account flow: step one proves a phone number for a service domain with a code sent by
// text message; step two sets the new account's full name, note and password. The new user name is
// the phone number, an at sign and the service domain.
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

// Lays out domain, phone and code in the 240 wide column. The code field (116 to 256) and the send
// button (266 to 356) share one row and together fill the column's width.
void ViewController::setupOpenAccountViewOne() {
    QWidget* background = makeScreenBackground(77, QStringLiteral("openAccountViewOne"));
    openAccountViewOne_ = background;

    QPointer<QLineEdit> domain = titledField(background, "service_domain", 0, "domainField",
                                             &ControlFactory::createTextField);
    QPointer<QLineEdit> phone =
        titledField(background, "phone_number", 43, "phoneField", &ControlFactory::createTextField);
    titleAt(background, "phone_code", QRect(116, 86, 80, 14));
    QPointer<HNCountDownButton> send = named(makeSendCodeButton(*services_.scheduler, background),
                                             "sendCodeBtn", QRect(266, 100, 90, 24));
    QPointer<QLineEdit> code =
        named(createTextField(QString(), background), "codeField", QRect(116, 100, 140, 24));
    RBButton* next =
        named(createActionButton(Localizable::text(QStringLiteral("next")), background), "nextBtn",
              QRect(116, 130, 240, 25));
    addBackButton(background, 159, LoginTypePassword);

    // The widgets are captured as QPointers, so a press that finds one of them deleted does
    // nothing.
    onPress(send, [domain, phone, send](ViewController& owner) {
        if (!domain || !phone)
            return;
        if (owner.tipsIfEmpty("service_tips", {domain->text(), phone->text()}))
            return;
        // The phone number comes before the domain here, while the empty check lists them the
        // other way round; both are plain texts, so a swap would compile unnoticed.
        app::PVAPI::signup_sendcode_phone(
            phone->text(), domain->text(), owner.reportOnMain([send](ViewController& vc) {
                // The count starts on a later turn of the main thread.
                vc.onMain([send](ViewController& later) {
                    // The screen may have gone by this later turn, so the button is tested again;
                    // the message is shown either way. The count of 60 starts only after the
                    // request succeeded, so a failed one does not start it.
                    if (send)
                        send->startCountDownWithSecond(60);
                    later.showMessage(Localizable::text(QStringLiteral("send_code")));
                });
            }));
    });
    onPress(next, [domain, phone, code](ViewController& owner) {
        if (!domain || !phone || !code)
            return;
        const QString d = domain->text();
        const QString p = phone->text();
        const QString c = code->text();
        if (owner.tipsIfEmpty("input_tips", {d, p, c}))
            return;
        // The texts read at the press make both the request and the user name, so later edits in
        // the fields cannot make them differ: phone 100 and domain corp give "100@corp". Passing
        // both values to one arg() call keeps a "%2" typed as the phone from being replaced in
        // turn.
        app::PVAPI::signup_checkcode_phone(
            p, c, d,
            owner.reportOnMain([username = QStringLiteral("%1@%2").arg(p, d)](ViewController& vc) {
                vc.switchToOpenAccoutViewTwo(username);
            }));
    });
}

// Takes the user name step one put together and shows it in a read-only field, from which the
// request reads it back.
void ViewController::setupOpenAccountViewTwo(const QString& username) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("openAccountViewTwo"));
    openAccountViewTwo_ = background;

    QPointer<QLineEdit> name = readOnlyName(username, background);
    QPointer<QLineEdit> fullName =
        titledField(background, "fullname", 43, "fullNameField", &ControlFactory::createTextField);
    QPointer<QLineEdit> mark =
        titledField(background, "mark", 86, "markField", &ControlFactory::createTextField);
    titleAt(background, "set_login_pwd", QRect(116, 129, 140, 14));
    QPointer<QLineEdit> password =
        named(createPwdTextField(QString(), background), "pwdField", QRect(116, 144, 240, 24));
    RBButton* next =
        named(createActionButton(Localizable::text(QStringLiteral("next")), background), "nextBtn",
              QRect(116, 174, 240, 25));
    addBackButton(background, 203);

    onPress(next, [name, fullName, mark, password](ViewController& owner) {
        if (!name || !fullName || !mark || !password)
            return;
        // The note may stay empty; only the full name and the password are required.
        if (owner.tipsIfEmpty("name_tips", {fullName->text(), password->text()}))
            return;
        app::PVAPI::signup_username(
            name->text(), fullName->text(), mark->text(), password->text(),
            owner.reportOnMain([username = name->text()](ViewController& vc) {
                // lastType_ is read when the task runs, so the sign-in screen opens with the kind
                // current at that moment and the new user name filled in.
                vc.switchToLoginView(vc.lastType_, username);
            }));
    });
}

}  // namespace quorvane::ui
