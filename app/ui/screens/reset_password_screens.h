// The reset-password flow: step one sends a code to the phone of a user name and checks it; step
// two sets the new password. Step two is also where a sign-in refused with "SET NEW PASSWORD"
// leads.
#pragma once

#include "account_screen.h"

namespace quorvane::ui {

class ResetPasswordStepOne : public AccountScreen {
    Q_OBJECT
 public:
    ResetPasswordStepOne(const ScreenServices& services, QWidget* parent);

 signals:
    // The code was right: step two for the user name.
    void codeChecked(const QString& username);
};

class ResetPasswordStepTwo : public AccountScreen {
    Q_OBJECT
 public:
    ResetPasswordStepTwo(const ScreenServices& services, const QString& username, QWidget* parent);
};

}  // namespace quorvane::ui
