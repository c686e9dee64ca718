// The open-account flow: step one proves a phone number for a service domain with a code sent by
// text message; step two sets the new account's full name, note and password. The new user name is
// the phone number, an at sign and the service domain.
#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "send_code_button.h"
#include "view_controller.h"

namespace quorvane::ui {

namespace {

QLabel* titleAt(QWidget* parent, const char* key, const QRect& frame) {
    QLabel* label = ControlFactory::createTitleLabel(Localizable::text(QLatin1String(key)), parent);
    label->setGeometry(frame);
    return label;
}

template <typename Field>
Field* named(Field* field, const char* name, const QRect& frame) {
    field->setObjectName(QLatin1String(name));
    field->setGeometry(frame);
    return field;
}

}  // namespace

void ViewController::setupOpenAccountViewOne() {
    QWidget* background = makeScreenBackground(77, QStringLiteral("openAccountViewOne"));
    openAccountViewOne_ = background;

    titleAt(background, "service_domain", QRect(116, 0, 80, 14));
    QPointer<QLineEdit> domain =
        named(createTextField(QString(), background), "domainField", QRect(116, 15, 240, 24));
    titleAt(background, "phone_number", QRect(116, 43, 80, 14));
    QPointer<QLineEdit> phone =
        named(createTextField(QString(), background), "phoneField", QRect(116, 58, 240, 24));
    titleAt(background, "phone_code", QRect(116, 86, 80, 14));
    QPointer<HNCountDownButton> send = named(makeSendCodeButton(*services_.scheduler, background),
                                             "sendCodeBtn", QRect(266, 100, 90, 24));
    QPointer<QLineEdit> code =
        named(createTextField(QString(), background), "codeField", QRect(116, 100, 140, 24));
    RBButton* next =
        named(createActionButton(Localizable::text(QStringLiteral("next")), background), "nextBtn",
              QRect(116, 130, 240, 25));
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, 159, 240, 24));

    const std::weak_ptr<ViewController*> weak = self_;
    send->qv_addControlAction([weak, domain, phone, send](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !domain || !phone)
            return;
        ViewController& owner = **self;
        if (domain->text().isEmpty() || phone->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("service_tips")));
            return;
        }
        app::PVAPI::signup_sendcode_phone(
            phone->text(), domain->text(),
            [post = owner.mainPoster(), send](
                const std::optional<QJsonObject>& answer,
                const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, send](ViewController& vc) {
                    if (failed) {
                        vc.showMessage(msg);
                        return;
                    }
                    // The count starts on a later turn of the main thread.
                    vc.onMain([send](ViewController& later) {
                        if (send)
                            send->startCountDownWithSecond(60);
                        later.showMessage(Localizable::text(QStringLiteral("send_code")));
                    });
                });
            });
    });
    next->qv_addControlAction([weak, domain, phone, code](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !domain || !phone || !code)
            return;
        ViewController& owner = **self;
        const QString d = domain->text();
        const QString p = phone->text();
        const QString c = code->text();
        if (d.isEmpty() || p.isEmpty() || c.isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("input_tips")));
            return;
        }
        app::PVAPI::signup_checkcode_phone(
            p, c, d,
            [post = owner.mainPoster(), username = QStringLiteral("%1@%2").arg(p, d)](
                const std::optional<QJsonObject>& answer,
                const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, username](ViewController& vc) {
                    if (failed)
                        vc.showMessage(msg);
                    else
                        vc.switchToOpenAccoutViewTwo(username);
                });
            });
    });
    back->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain(
                [](ViewController& vc) { vc.switchToLoginView(LoginTypePassword, QString()); });
    });
}

void ViewController::setupOpenAccountViewTwo(const QString& username) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("openAccountViewTwo"));
    openAccountViewTwo_ = background;

    titleAt(background, "username", QRect(116, 0, 80, 14));
    QPointer<QLineEdit> name =
        named(createTextField(username, background), "nameField", QRect(116, 15, 240, 24));
    name->setReadOnly(true);
    name->setEnabled(false);
    titleAt(background, "fullname", QRect(116, 43, 80, 14));
    QPointer<QLineEdit> fullName =
        named(createTextField(QString(), background), "fullNameField", QRect(116, 58, 240, 24));
    titleAt(background, "mark", QRect(116, 86, 80, 14));
    QPointer<QLineEdit> mark =
        named(createTextField(QString(), background), "markField", QRect(116, 101, 240, 24));
    titleAt(background, "set_login_pwd", QRect(116, 129, 140, 14));
    QPointer<QLineEdit> password =
        named(createPwdTextField(QString(), background), "pwdField", QRect(116, 144, 240, 24));
    RBButton* next =
        named(createActionButton(Localizable::text(QStringLiteral("next")), background), "nextBtn",
              QRect(116, 174, 240, 25));
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, 203, 240, 24));

    const std::weak_ptr<ViewController*> weak = self_;
    next->qv_addControlAction([weak, name, fullName, mark, password](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !name || !fullName || !mark || !password)
            return;
        ViewController& owner = **self;
        if (fullName->text().isEmpty() || password->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("name_tips")));
            return;
        }
        app::PVAPI::signup_username(name->text(), fullName->text(), mark->text(), password->text(),
                                    [post = owner.mainPoster(), username = name->text()](
                                        const std::optional<QJsonObject>& answer,
                                        const std::optional<app::AccountServiceError>& error) {
                                        const auto msg = errorMessage(error);
                                        post([failed = !answer, msg, username](ViewController& vc) {
                                            if (failed)
                                                vc.showMessage(msg);
                                            else
                                                vc.switchToLoginView(vc.lastType_, username);
                                        });
                                    });
    });
    back->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain(
                [](ViewController& vc) { vc.switchToLoginView(vc.lastType_, QString()); });
    });
}

}  // namespace quorvane::ui
