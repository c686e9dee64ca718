/*
 * Forwards the account-service calls to static functions of PVAPI and moves the completion along,
 * so the object keeps no state of its own. The other arguments are strings, so their order in each
 * call is what keeps a code from being taken for a name or a password. Only the QR image takes
 * another way: it needs the HTTP client and base address of PVAPI's environment and goes through
 * QrImageLoader.
 */
#include "pvapi_account_service.h"

#include "pv_api.h"
#include "qr_image_loader.h"

namespace quorvane::ui {

using app::PVAPI;

QString PVAPIAccountService::version() const {
    return PVAPI::version();
}

void PVAPIAccountService::login(const QString& username, const QString& password,
                                const QString& totp, const QString& u2f, Completion completion) {
    // The third argument is always empty here. The one-time code and the key token follow it, and
    // either may be empty.
    PVAPI::login_username(username, password, QString(), totp, u2f, std::move(completion));
}

void PVAPIAccountService::loginWithSecret(const QString& username, const QString& secret,
                                          Completion completion) {
    // Uses the shorter overload, with the secret in second place and no factor arguments.
    PVAPI::login_username(username, secret, std::move(completion));
}

void PVAPIAccountService::checkConnection(const QString& username, const QString& secret,
                                          Completion completion) {
    PVAPI::checkConnection_username(username, secret, std::move(completion));
}

void PVAPIAccountService::checkVersion(Completion completion) {
    PVAPI::check_version_completion(std::move(completion));
}

void PVAPIAccountService::signupSendCode(const QString& phone, const QString& domain,
                                         Completion completion) {
    PVAPI::signup_sendcode_phone(phone, domain, std::move(completion));
}

void PVAPIAccountService::signupCheckCode(const QString& phone, const QString& code,
                                          const QString& domain, Completion completion) {
    // The code comes before the domain, unlike signup_sendcode_phone(), which takes the domain
    // second.
    PVAPI::signup_checkcode_phone(phone, code, domain, std::move(completion));
}

void PVAPIAccountService::signup(const QString& username, const QString& fullName,
                                 const QString& mark, const QString& password,
                                 Completion completion) {
    PVAPI::signup_username(username, fullName, mark, password, std::move(completion));
}

void PVAPIAccountService::resetSendCode(const QString& username, Completion completion) {
    PVAPI::reset_sendcode_username(username, std::move(completion));
}

void PVAPIAccountService::resetCheckCode(const QString& username, const QString& code,
                                         Completion completion) {
    // Passes only the name and the code; the new password goes in a separate call,
    // setNewPassword().
    PVAPI::resetPassword_username(username, code, std::move(completion));
}

void PVAPIAccountService::setNewPassword(const QString& username, const QString& password,
                                         Completion completion) {
    PVAPI::setNewPassword_username(username, password, std::move(completion));
}

void PVAPIAccountService::setTOTP(const QString& username, const QString& code,
                                  Completion completion) {
    PVAPI::settotp_username(username, code, std::move(completion));
}

void PVAPIAccountService::setU2F(const QString& username, const QString& token,
                                 Completion completion) {
    PVAPI::setu2f_username(username, token, std::move(completion));
}

void PVAPIAccountService::fetchQrImage(const QString& qrcode, ImageCompletion completion) {
    const auto environment = PVAPI::environment();
    // Without an environment or an HTTP client the completion runs at once, on the caller's
    // thread, with a null image, so the caller still gets an answer.
    if (!environment || !environment->http)
        return completion(QImage());
    QrImageLoader::fetch(*environment->http,
                         QrImageLoader::qrImageUrl(environment->apiBaseUrl, qrcode),
                         std::move(completion));
}

}  // namespace quorvane::ui
