/*
 * Lays out two account screens and wires their bind buttons, all within the constructors. A press
 * reads the fields, stops if tipsIfEmpty answers true, and otherwise sends the name and the entry
 * to the account service; the step handed to reportOnScreen then emits signInRequested with the
 * login type of that factor. The authenticator screen also fetches an image, which reaches its
 * label through posted work.
 */
#include "bind_screens.h"

#include <QLabel>
#include <QPixmap>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"

namespace quorvane::ui {

BindU2FScreen::BindU2FScreen(const ScreenServices& services, const QString& username,
                             QWidget* parent)
    : AccountScreen(services, QStringLiteral("bindU2FBgView"), 77, parent) {
    QLineEdit* name = readOnlyName(username, this);
    QLineEdit* key =
        titledField(this, "yubico_key", 43, "keyField", &ControlFactory::createPwdTextField);
    RBButton* bind = addActionButton("bind_yubico_key", "bindBtn", 88);
    addBackButton(117);

    onPress(bind, [this, name, key] {
        // Read once per press, so the name sent to the service is also the one passed on to the
        // sign-in screen.
        const QString n = name->text();
        if (tipsIfEmpty("login_tips", {n, key->text()}))
            return;
        account().setU2F(n, key->text(),
                         reportOnScreen([this, n] { emit signInRequested(LoginTypeU2F, n); }));
    });
}

BindTOTPScreen::BindTOTPScreen(const ScreenServices& services, const QString& username,
                               const QString& qrcode, QWidget* parent)
    : AccountScreen(services, QStringLiteral("bindTOTPBgView"), 77, parent) {
    QLineEdit* name = readOnlyName(username, this);
    titleAt(this, "twice_code", QRect(116, 43, 80, 14));
    QLineEdit* code = named(ControlFactory::createTextField(QString(), this), "codeField",
                            QRect(116, 57, 182, 24));
    auto* qrImage = new QLabel(this);
    qrImage->setObjectName(QStringLiteral("qrImage"));
    // An image only; plain text all the same, like every label, so no text set on it is markup.
    qrImage->setTextFormat(Qt::PlainText);
    qrImage->setAlignment(Qt::AlignCenter);
    // The right edge is 356, as for the 240-wide name field, and the code field ends at 298,
    // leaving a gap of 10. The top is 43, 4 below the name field, and the bottom is 91, just above
    // the button at 96.
    qrImage->setGeometry(116 + 240 - 48, 15 + 24 + 4, 48, 48);
    RBButton* bind = addActionButton("bind_twice_code", "bindBtn", 96);
    addBackButton(125);

    onPress(bind, [this, name, code] {
        const QString n = name->text();
        if (tipsIfEmpty("phone_code_tips", {n, code->text()}))
            return;
        account().setTOTP(n, code->text(),
                          reportOnScreen([this, n] { emit signInRequested(LoginTypeTOTP, n); }));
    });

    // The fetch starts on a later turn, as the screen is shown.
    poster().post([this, qrImage, qrcode] {
        // The completion may run on a worker thread, so it takes a copy of the poster and leaves
        // the label to posted work; a QPixmap belongs on the main thread.
        account().fetchQrImage(qrcode, [poster = poster(), qrImage](const QImage& image) {
            // Without an image the label stays empty, and the code can still be typed and bound.
            if (image.isNull())
                return;
            poster.post([qrImage, image] {
                qrImage->setPixmap(QPixmap::fromImage(
                    image.scaled(qrImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            });
        });
    });
}

}  // namespace quorvane::ui
