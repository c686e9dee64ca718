// What the window's screens ask of the account service: sign-in, the session check, the version
// check, the open-account and reset-password steps, the second-factor bindings and the QR image
// of a new authenticator secret. The application's one talks to the real service; tests give a
// fake. Every completion runs once, on any thread (usually a worker of the account client).
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

#include "account_service_error.h"

namespace quorvane::ui {

class AccountService {
 public:
    // answer on success, error on failure; never both.
    using Completion = std::function<void(const std::optional<QJsonObject>& answer,
                                          const std::optional<app::AccountServiceError>& error)>;
    // A null image when the image could not be fetched or read.
    using ImageCompletion = std::function<void(const QImage& image)>;

    virtual ~AccountService() = default;

    // The application's own version, as the service knows it.
    virtual QString version() const = 0;

    // A sign-in with a password and at most one second factor (a one-time code or a key token).
    virtual void login(const QString& username, const QString& password, const QString& totp,
                       const QString& u2f, Completion completion) = 0;
    // The start-up sign-in with the stored secret.
    virtual void loginWithSecret(const QString& username, const QString& secret,
                                 Completion completion) = 0;
    virtual void checkConnection(const QString& username, const QString& secret,
                                 Completion completion) = 0;
    virtual void checkVersion(Completion completion) = 0;

    virtual void signupSendCode(const QString& phone, const QString& domain,
                                Completion completion) = 0;
    virtual void signupCheckCode(const QString& phone, const QString& code, const QString& domain,
                                 Completion completion) = 0;
    virtual void signup(const QString& username, const QString& fullName, const QString& mark,
                        const QString& password, Completion completion) = 0;

    virtual void resetSendCode(const QString& username, Completion completion) = 0;
    virtual void resetCheckCode(const QString& username, const QString& code,
                                Completion completion) = 0;
    virtual void setNewPassword(const QString& username, const QString& password,
                                Completion completion) = 0;

    virtual void setTOTP(const QString& username, const QString& code, Completion completion) = 0;
    virtual void setU2F(const QString& username, const QString& token, Completion completion) = 0;
    // The QR image that the service keeps under the reference qrcode.
    virtual void fetchQrImage(const QString& qrcode, ImageCompletion completion) = 0;
};

}  // namespace quorvane::ui
