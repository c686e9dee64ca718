// The account service of the application: the account client PVAPI with its environment.
#pragma once

#include "account_service.h"

namespace quorvane::ui {

// Reaches PVAPI through the AccountService interface. It has no data members and its methods call
// static functions, so separate instances work on the same PVAPI state. Completions are taken by
// value and moved on, so a caller may pass a temporary.
class PVAPIAccountService final : public AccountService {
 public:
    QString version() const override;
    // Both totp and u2f are passed on as given; a caller leaves the one that does not apply empty,
    // as the sign-in screen does.
    void login(const QString& username, const QString& password, const QString& totp,
               const QString& u2f, Completion completion) override;
    void loginWithSecret(const QString& username, const QString& secret,
                         Completion completion) override;
    void checkConnection(const QString& username, const QString& secret,
                         Completion completion) override;
    void checkVersion(Completion completion) override;
    void signupSendCode(const QString& phone, const QString& domain,
                        Completion completion) override;
    void signupCheckCode(const QString& phone, const QString& code, const QString& domain,
                         Completion completion) override;
    void signup(const QString& username, const QString& fullName, const QString& mark,
                const QString& password, Completion completion) override;
    void resetSendCode(const QString& username, Completion completion) override;
    void resetCheckCode(const QString& username, const QString& code,
                        Completion completion) override;
    void setNewPassword(const QString& username, const QString& password,
                        Completion completion) override;
    void setTOTP(const QString& username, const QString& code, Completion completion) override;
    void setU2F(const QString& username, const QString& token, Completion completion) override;
    // The completion may run before this call returns, with a null image, when there is no
    // environment, no HTTP client or no usable address.
    void fetchQrImage(const QString& qrcode, ImageCompletion completion) override;
};

}  // namespace quorvane::ui
