// The second-factor binding screens, where a sign-in refused with "SET NEW U2F TOKEN" or "SET NEW
// TOTP TOKEN" leads: the security-key screen binds the token that the key produces; the
// authenticator screen shows the new secret's QR image and binds a current code. A successful
// binding returns to the sign-in screen for the bound factor with the name filled in.
#include <QLabel>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qr_image_loader.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "view_controller.h"

namespace quorvane::ui {

void ViewController::setupBindU2FView(const QString& username) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("bindU2FBgView"));
    bindU2FBgView_ = background;

    QPointer<QLineEdit> name = readOnlyName(username, background);
    QPointer<QLineEdit> key =
        titledField(background, "yubico_key", 43, "keyField", &ControlFactory::createPwdTextField);
    RBButton* bind =
        named(createActionButton(Localizable::text(QStringLiteral("bind_yubico_key")), background),
              "bindBtn", QRect(116, 88, 240, 25));
    addBackButton(background, 117);

    onPress(bind, [name, key](ViewController& owner) {
        if (!name || !key)
            return;
        const QString n = name->text();
        if (owner.tipsIfEmpty("login_tips", {n, key->text()}))
            return;
        app::PVAPI::setu2f_username(n, key->text(), owner.reportOnMain([n](ViewController& vc) {
            vc.switchToLoginView(LoginTypeU2F, n);
        }));
    });
}

void ViewController::setupBindTOTPView(const QString& username, const QString& qrcode) {
    QWidget* background = makeScreenBackground(77, QStringLiteral("bindTOTPBgView"));
    bindTOTPBgView_ = background;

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
    addBackButton(background, 125);

    onPress(bind, [name, code](ViewController& owner) {
        if (!name || !code)
            return;
        const QString n = name->text();
        if (owner.tipsIfEmpty("phone_code_tips", {n, code->text()}))
            return;
        app::PVAPI::settotp_username(n, code->text(), owner.reportOnMain([n](ViewController& vc) {
            vc.switchToLoginView(LoginTypeTOTP, n);
        }));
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
