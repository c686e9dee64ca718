// The reset-password flow: step one sends a code to the phone of a user name and checks it; step
// two sets the new password. Step two is also where a sign-in refused with "SET NEW PASSWORD"
// leads.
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

void titleAt(QWidget* parent, const char* key, const QRect& frame) {
    ControlFactory::createTitleLabel(Localizable::text(QLatin1String(key)), parent)
        ->setGeometry(frame);
}

template <typename Field>
Field* named(Field* field, const char* name, const QRect& frame) {
    field->setObjectName(QLatin1String(name));
    field->setGeometry(frame);
    return field;
}

}  // namespace

void ViewController::setupResetPwdViewOne() {
    QWidget* background = makeScreenBackground(77, QStringLiteral("resetPwdViewOne"));
    resetPwdViewOne_ = background;

    titleAt(background, "username", QRect(116, 0, 80, 14));
    QPointer<QLineEdit> name =
        named(createTextField(QString(), background), "nameField", QRect(116, 15, 240, 24));
    titleAt(background, "phone_code", QRect(116, 43, 80, 14));
    QPointer<HNCountDownButton> send = named(makeSendCodeButton(*services_.scheduler, background),
                                             "sendCodeBtn", QRect(266, 57, 90, 24));
    QPointer<QLineEdit> code =
        named(createTextField(QString(), background), "codeField", QRect(116, 57, 140, 24));
    RBButton* next =
        named(createActionButton(Localizable::text(QStringLiteral("next")), background), "nextBtn",
              QRect(116, 87, 240, 25));
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, 116, 240, 24));

    const std::weak_ptr<ViewController*> weak = self_;
    send->qv_addControlAction([weak, name, send](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !name)
            return;
        ViewController& owner = **self;
        if (name->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("phone_tips")));
            return;
        }
        app::PVAPI::reset_sendcode_username(
            name->text(), [post = owner.mainPoster(), send](
                              const std::optional<QJsonObject>& answer,
                              const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, send](ViewController& vc) {
                    if (failed) {
                        vc.showMessage(msg);
                        return;
                    }
                    if (send)
                        send->startCountDownWithSecond(60);
                    vc.showMessage(Localizable::text(QStringLiteral("send_code_success")));
                });
            });
    });
    next->qv_addControlAction([weak, name, code](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !name || !code)
            return;
        ViewController& owner = **self;
        const QString n = name->text();
        if (n.isEmpty() || code->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("phonen_number_tips")));
            return;
        }
        app::PVAPI::resetPassword_username(
            n, code->text(),
            [post = owner.mainPoster(), n](const std::optional<QJsonObject>& answer,
                                           const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, n](ViewController& vc) {
                    if (failed)
                        vc.showMessage(msg);
                    else
                        vc.switchToResetPwdViewTwo(n);
                });
            });
    });
    back->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain(
                [](ViewController& vc) { vc.switchToLoginView(vc.lastType_, QString()); });
    });
}

void ViewController::setupResetPwdViewTwo(const QString& username) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("resetPwdViewTwo"));
    resetPwdViewTwo_ = background;

    titleAt(background, "username", QRect(116, 0, 80, 14));
    QPointer<QLineEdit> name =
        named(createTextField(username, background), "nameField", QRect(116, 15, 240, 24));
    name->setReadOnly(true);
    name->setEnabled(false);
    titleAt(background, "new_pwd", QRect(116, 43, 80, 14));
    QPointer<QLineEdit> password =
        named(createPwdTextField(QString(), background), "pwdField", QRect(116, 58, 240, 24));
    RBButton* set =
        named(createActionButton(Localizable::text(QStringLiteral("set_new_pwd")), background),
              "setBtn", QRect(116, 88, 240, 25));
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, 117, 240, 24));

    const std::weak_ptr<ViewController*> weak = self_;
    set->qv_addControlAction([weak, name, password](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !name || !password)
            return;
        ViewController& owner = **self;
        const QString n = name->text();
        if (n.isEmpty() || password->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("login_tips")));
            return;
        }
        app::PVAPI::setNewPassword_username(
            n, password->text(),
            [post = owner.mainPoster(), n](const std::optional<QJsonObject>& answer,
                                           const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, n](ViewController& vc) {
                    if (failed)
                        vc.showMessage(msg);
                    else
                        vc.switchToLoginView(vc.lastType_, n);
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
