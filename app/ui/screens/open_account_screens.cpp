/*
 * Builds the two forms for opening an account and ties their buttons to the account service. Step
 * one sends a code to the phone and checks it, then emits verified with the joined user name. Step
 * two shows that name read-only, signs the account up and asks for the sign-in screen. The
 * handlers check their required fields before they call the service.
 */
#include "open_account_screens.h"

#include <QLabel>
#include <QPointer>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "send_code_button.h"

namespace quorvane::ui {

OpenAccountStepOne::OpenAccountStepOne(const ScreenServices& services, QWidget* parent)
    : AccountScreen(services, QStringLiteral("openAccountViewOne"), 77, parent) {
    QLineEdit* domain =
        titledField(this, "service_domain", 0, "domainField", &ControlFactory::createTextField);
    QLineEdit* phone =
        titledField(this, "phone_number", 43, "phoneField", &ControlFactory::createTextField);
    const CodeRow row = addCodeRow(86);
    QLineEdit* code = row.code;
    HNCountDownButton* send = row.send;
    RBButton* next = addActionButton("next", "nextBtn", 130);
    addBackButton(159, LoginTypePassword);

    onPress(send, [this, domain, phone, send] {
        if (tipsIfEmpty("service_tips", {domain->text(), phone->text()}))
            return;
        // The phone comes before the domain here, while the form has the domain first. Both are
        // strings, so a swap would still compile.
        account().signupSendCode(
            phone->text(), domain->text(), reportOnScreen([this, send] {
                // The count starts on a later turn of the main thread.
                poster().post([this, send] {
                    send->startCountDownWithSecond(60);
                    emit message(Localizable::text(QStringLiteral("send_code")));
                });
            }));
    });
    onPress(next, [this, domain, phone, code] {
        // Read once, so the name reported later is the one the service checked, even if the fields
        // are edited meanwhile.
        const QString d = domain->text();
        const QString p = phone->text();
        const QString c = code->text();
        if (tipsIfEmpty("input_tips", {d, p, c}))
            return;
        // The two-argument arg() replaces both places in one pass, so a "%2" typed as the phone
        // stays as typed; 123 and corp give 123@corp.
        account().signupCheckCode(
            p, c, d, reportOnScreen([this, username = QStringLiteral("%1@%2").arg(p, d)] {
                emit verified(username);
            }));
    });
}

OpenAccountStepTwo::OpenAccountStepTwo(const ScreenServices& services, const QString& username,
                                       QWidget* parent)
    : AccountScreen(services, QStringLiteral("openAccountViewTwo"), 77, parent) {
    QLineEdit* name = readOnlyName(username, this);
    QLineEdit* fullName =
        titledField(this, "fullname", 43, "fullNameField", &ControlFactory::createTextField);
    QLineEdit* mark = titledField(this, "mark", 86, "markField", &ControlFactory::createTextField);
    titleAt(this, "set_login_pwd", QRect(116, 129, 140, 14));
    QLineEdit* password = named(ControlFactory::createPwdTextField(QString(), this), "pwdField",
                                QRect(116, 144, 240, 24));
    RBButton* next = addActionButton("next", "nextBtn", 174);
    addBackButton(203);

    onPress(next, [this, name, fullName, mark, password] {
        // The note may stay empty: only the full name and the password are required.
        if (tipsIfEmpty("name_tips", {fullName->text(), password->text()}))
            return;
        // Signing up does not sign in: the user name is handed on without a login type, and the
        // password is not passed along.
        account().signup(name->text(), fullName->text(), mark->text(), password->text(),
                         reportOnScreen([this, username = name->text()] {
                             emit signInRequested(std::nullopt, username);
                         }));
    });
}

}  // namespace quorvane::ui
