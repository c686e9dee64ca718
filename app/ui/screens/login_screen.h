// The sign-in screen: a user name, a password and, when the account asks for one, a second factor
// (a one-time code or a security-key token); the login button and the ways to open an account and
// to reset a password, and the screen's Enter key. A sign-in that succeeds stores the user in the
// application model before it is reported.
#pragma once

#include <QPointer>

#include <memory>

#include "account_screen.h"

class QLineEdit;

namespace quorvane::app {
class PVAppModel;
class PVUserModel;
}  // namespace quorvane::app

namespace quorvane::ui {

class LoginScreen : public AccountScreen {
    Q_OBJECT
 public:
    // A kind this screen does not know looks like the password-only screen.
    LoginScreen(const ScreenServices& services, app::PVAppModel& model, unsigned loginType,
                const QString& username, QWidget* parent);

    unsigned loginType() const { return loginType_; }
    // Fills in the password (as typed before a refusal asked for a second factor) and moves the
    // keyboard focus on.
    void restorePassword(const QString& password);
    // Command "insertNewline:" in a field of this screen; true when handled.
    bool doCommandBySelector(QWidget* control, const QString& command);

 signals:
    void signedIn(const std::shared_ptr<app::PVUserModel>& user);
    // The account asks for a second factor of loginType; name and password as they were typed.
    void factorNeeded(unsigned loginType, const QString& username, const QString& password);
    void newPasswordNeeded(const QString& username);
    void totpBindingNeeded(const QString& username, const QString& qrcode);
    void u2fBindingNeeded(const QString& username);
    void openAccountRequested();
    void resetPasswordRequested();

 private:
    void signIn();
    void refused(const std::optional<app::AccountServiceError>& error, const QString& name,
                 const QString& password);
    void focusField();
    bool pressLogin();

    app::PVAppModel& model_;
    unsigned loginType_;
    QLineEdit* name_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* factor_ = nullptr;
    RBButton* login_ = nullptr;
};

}  // namespace quorvane::ui
