// The second-factor binding screens, where a sign-in refused with "SET NEW U2F TOKEN" or "SET NEW
// TOTP TOKEN" leads: the security-key screen binds the token that the key produces; the
// authenticator screen shows the new secret's QR image and binds a current code. A successful
// binding returns to the sign-in screen for the bound factor with the name filled in.
#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qr_image_loader.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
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

QLineEdit* readOnlyName(const QString& username, QWidget* parent) {
    QLineEdit* field = named(ControlFactory::createTextField(username, parent), "nameField",
                             QRect(116, 15, 240, 24));
    field->setReadOnly(true);
    field->setEnabled(false);
    return field;
}

}  // namespace

void ViewController::setupBindU2FView(const QString& username) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("bindU2FBgView"));
    bindU2FBgView_ = background;

    titleAt(background, "username", QRect(116, 0, 80, 14));
    QPointer<QLineEdit> name = readOnlyName(username, background);
    titleAt(background, "yubico_key", QRect(116, 43, 80, 14));
    QPointer<QLineEdit> key =
        named(createPwdTextField(QString(), background), "keyField", QRect(116, 58, 240, 24));
    RBButton* bind =
        named(createActionButton(Localizable::text(QStringLiteral("bind_yubico_key")), background),
              "bindBtn", QRect(116, 88, 240, 25));
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, 117, 240, 24));

    const std::weak_ptr<ViewController*> weak = self_;
    bind->qv_addControlAction([weak, name, key](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !name || !key)
            return;
        ViewController& owner = **self;
        const QString n = name->text();
        if (n.isEmpty() || key->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("login_tips")));
            return;
        }
        app::PVAPI::setu2f_username(
            n, key->text(),
            [post = owner.mainPoster(), n](const std::optional<QJsonObject>& answer,
                                           const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, n](ViewController& vc) {
                    if (failed)
                        vc.showMessage(msg);
                    else
                        vc.switchToLoginView(LoginTypeU2F, n);
                });
            });
    });
    back->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain(
                [](ViewController& vc) { vc.switchToLoginView(vc.lastType_, QString()); });
    });
}

void ViewController::setupBindTOTPView(const QString& username, const QString& qrcode) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("bindTOTPBgView"));
    bindTOTPBgView_ = background;

    titleAt(background, "username", QRect(116, 0, 80, 14));
    QPointer<QLineEdit> name = readOnlyName(username, background);
    titleAt(background, "twice_code", QRect(116, 43, 80, 14));
    QPointer<QLineEdit> code =
        named(createTextField(QString(), background), "codeField", QRect(116, 57, 182, 24));
    auto* qrImage = new QLabel(background);
    qrImage->setObjectName(QStringLiteral("qrImage"));
    qrImage->setAlignment(Qt::AlignCenter);
    qrImage->setGeometry(116 + 240 - 48, 15 + 24 + 4, 48, 48);
    qrImage->show();
    RBButton* bind =
        named(createActionButton(Localizable::text(QStringLiteral("bind_twice_code")), background),
              "bindBtn", QRect(116, 96, 240, 25));
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, 125, 240, 24));

    const std::weak_ptr<ViewController*> weak = self_;
    bind->qv_addControlAction([weak, name, code](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !name || !code)
            return;
        ViewController& owner = **self;
        const QString n = name->text();
        if (n.isEmpty() || code->text().isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("phone_code_tips")));
            return;
        }
        app::PVAPI::settotp_username(
            n, code->text(),
            [post = owner.mainPoster(), n](const std::optional<QJsonObject>& answer,
                                           const std::optional<app::AccountServiceError>& error) {
                const auto msg = errorMessage(error);
                post([failed = !answer, msg, n](ViewController& vc) {
                    if (failed)
                        vc.showMessage(msg);
                    else
                        vc.switchToLoginView(LoginTypeTOTP, n);
                });
            });
    });
    back->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain(
                [](ViewController& vc) { vc.switchToLoginView(vc.lastType_, QString()); });
    });

    QPointer<QLabel> view(qrImage);
    onMain([view, qrcode](ViewController& vc) {
        const auto environment = app::PVAPI::environment();
        const QUrl url =
            QrImageLoader::qrImageUrl(environment ? environment->apiBaseUrl : QUrl(), qrcode);
        auto post = vc.mainPoster();
        QrImageLoader::load(url, view, [post](std::function<void()> task) {
            post([task = std::move(task)](ViewController&) { task(); });
        });
    });
}

}  // namespace quorvane::ui
