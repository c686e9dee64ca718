// The second-factor binding screens, where a sign-in refused with "SET NEW U2F TOKEN" or "SET NEW
// TOTP TOKEN" leads: the security-key screen binds the token that the key produces; the
// authenticator screen shows the new secret's QR image and binds a current code. A successful
// binding asks for the sign-in screen of the bound factor with the name filled in.
#pragma once

#include "account_screen.h"

namespace quorvane::ui {

class BindU2FScreen : public AccountScreen {
    Q_OBJECT
 public:
    BindU2FScreen(const ScreenServices& services, const QString& username, QWidget* parent);
};

class BindTOTPScreen : public AccountScreen {
    Q_OBJECT
 public:
    // The QR image of qrcode is fetched at once and shown when it comes.
    BindTOTPScreen(const ScreenServices& services, const QString& username, const QString& qrcode,
                   QWidget* parent);
};

}  // namespace quorvane::ui
