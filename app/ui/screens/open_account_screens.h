// The open-account flow: step one proves a phone number for a service domain with a code sent by
// text message; step two sets the new account's full name, note and password. The new user name is
// the phone number, an at sign and the service domain.
#pragma once

#include "account_screen.h"

namespace quorvane::ui {

class OpenAccountStepOne : public AccountScreen {
    Q_OBJECT
 public:
    OpenAccountStepOne(const ScreenServices& services, QWidget* parent);

 signals:
    // The code was right: step two for the new user name.
    void verified(const QString& username);
};

class OpenAccountStepTwo : public AccountScreen {
    Q_OBJECT
 public:
    OpenAccountStepTwo(const ScreenServices& services, const QString& username, QWidget* parent);
};

}  // namespace quorvane::ui
