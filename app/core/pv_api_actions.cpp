// The sixteen account-service actions: each builds its parameters and sends them signed.
#include "device_identity.h"
#include "pv_api.h"

namespace quorvane::app {

namespace {

using Parameters = PVAPI::Parameters;

// An empty value leaves the key out, so it is neither sent nor part of the signed text. A plain
// insert keeps the key even when its value is empty.
void putIfNotEmpty(Parameters& p, const QString& key, const QString& value) {
    if (!value.isEmpty())
        p.insert(key, value);
}

// Takes requestUdid rather than the deviceUdid that PVAPI::deviceUdid uses, so the two are not
// interchangeable. Without a device the text is empty, and the actions still send the key.
QString udid() {
    const auto env = PVAPI::environment();
    return env->device ? device_identity::requestUdid(*env->device) : QString();
}

// Starts a dictionary with the one entry that tells the service's operations apart, since all
// actions post to the same base URL. The names are plain ASCII, so fromLatin1 keeps them
// unchanged.
Parameters action(const char* name) {
    return Parameters{{QStringLiteral("action"), QString::fromLatin1(name)}};
}

}  // namespace

// Signs in with a password. The code, totp and u2f values are optional and left out when empty,
// while the password and the username go in as given. The service sees the same action name as in
// the overload below and can tell the two by "password" or "secret".
void PVAPI::login_username(const QString& username, const QString& password, const QString& code,
                           const QString& totp, const QString& u2f, Completion completion) {
    Parameters p = action("login");
    putIfNotEmpty(p, QStringLiteral("code"), code);
    p.insert(QStringLiteral("deviceType"), deviceType());
    p.insert(QStringLiteral("password"), password);
    putIfNotEmpty(p, QStringLiteral("totp"), totp);
    putIfNotEmpty(p, QStringLiteral("u2f"), u2f);
    p.insert(QStringLiteral("udid"), udid());
    p.insert(QStringLiteral("username"), username);
    p.insert(QStringLiteral("version"), version());
    // send adds the language, nonce and signature, so p holds just the action's own fields; p is
    // moved from and must not be used afterwards.
    send(std::move(p), std::move(completion));
}

// Signs in with a secret in place of the password and has no optional fields. Overload resolution
// goes by the number of arguments: three here, six above.
void PVAPI::login_username(const QString& username, const QString& secret, Completion completion) {
    Parameters p = action("login");
    p.insert(QStringLiteral("deviceType"), deviceType());
    p.insert(QStringLiteral("secret"), secret);
    p.insert(QStringLiteral("udid"), udid());
    p.insert(QStringLiteral("username"), username);
    p.insert(QStringLiteral("version"), version());
    send(std::move(p), std::move(completion));
}

void PVAPI::initConnectSesssion_new_username(const QString& username, const QString& secret,
                                             const QString& pubKey, const QString& connectToken,
                                             Completion completion) {
    Parameters p = action("initConnectSession");
    // The key travels under "mtls". With an empty pubKey the dictionary is the same as the one
    // initConnectSesssion_username builds, as both use the action "initConnectSession".
    putIfNotEmpty(p, QStringLiteral("mtls"), pubKey);
    p.insert(QStringLiteral("secret"), secret);
    p.insert(QStringLiteral("token"), connectToken);
    p.insert(QStringLiteral("udid"), udid());
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

// Identifies the session by username and secret like the secret login, but sends no "version".
void PVAPI::checkConnection_username(const QString& username, const QString& secret,
                                     Completion completion) {
    Parameters p = action("checkConnection");
    p.insert(QStringLiteral("deviceType"), deviceType());
    p.insert(QStringLiteral("secret"), secret);
    p.insert(QStringLiteral("udid"), udid());
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

// Carries no account or udid, so it can be called before anyone has signed in.
void PVAPI::check_version_completion(Completion completion) {
    Parameters p = action("checkVersion");
    p.insert(QStringLiteral("deviceType"), deviceType());
    p.insert(QStringLiteral("version"), version());
    send(std::move(p), std::move(completion));
}

// Asks for a sign-up code for a phone within a group; signup_checkcode_phone takes the same two
// values together with the code.
void PVAPI::signup_sendcode_phone(const QString& phone, const QString& groupname,
                                  Completion completion) {
    Parameters p = action("signup_sendcode");
    p.insert(QStringLiteral("groupname"), groupname);
    p.insert(QStringLiteral("phone"), phone);
    send(std::move(p), std::move(completion));
}

void PVAPI::signup_checkcode_phone(const QString& phone, const QString& code,
                                   const QString& groupname, Completion completion) {
    Parameters p = action("signup_checkcode");
    p.insert(QStringLiteral("code"), code);
    p.insert(QStringLiteral("groupname"), groupname);
    p.insert(QStringLiteral("phone"), phone);
    send(std::move(p), std::move(completion));
}

// Phone, group and code are not repeated here. An empty comment or nickname is still sent, since
// these go in by plain insert.
void PVAPI::signup_username(const QString& username, const QString& nickname,
                            const QString& comment, const QString& password,
                            Completion completion) {
    Parameters p = action("signup");
    p.insert(QStringLiteral("comment"), comment);
    p.insert(QStringLiteral("nickname"), nickname);
    p.insert(QStringLiteral("password"), password);
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

void PVAPI::reset_sendcode_username(const QString& username, Completion completion) {
    Parameters p = action("reset_sendcode");
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

// Sends the code together with the username; the new password is not part of this request and goes
// through setNewPassword_username.
void PVAPI::resetPassword_username(const QString& username, const QString& code,
                                   Completion completion) {
    Parameters p = action("resetPassword");
    p.insert(QStringLiteral("code"), code);
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

void PVAPI::setNewPassword_username(const QString& username, const QString& newPassword,
                                    Completion completion) {
    Parameters p = action("setNewPassword");
    p.insert(QStringLiteral("newPassword"), newPassword);
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

void PVAPI::settotp_username(const QString& username, const QString& totp, Completion completion) {
    Parameters p = action("settotp");
    // Inserted even when empty, unlike the optional "totp" of the password login, so an empty
    // value does reach the service.
    p.insert(QStringLiteral("totp"), totp);
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

void PVAPI::setu2f_username(const QString& username, const QString& newu2f, Completion completion) {
    Parameters p = action("setu2f");
    // The key is "newu2f" here, whereas the password login sends its value as "u2f".
    p.insert(QStringLiteral("newu2f"), newu2f);
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

// The variant without a public key: it never sends "mtls". The connectToken argument travels as
// "token".
void PVAPI::initConnectSesssion_username(const QString& username, const QString& secret,
                                         const QString& connectToken, Completion completion) {
    Parameters p = action("initConnectSession");
    p.insert(QStringLiteral("secret"), secret);
    p.insert(QStringLiteral("token"), connectToken);
    p.insert(QStringLiteral("udid"), udid());
    p.insert(QStringLiteral("username"), username);
    send(std::move(p), std::move(completion));
}

// Shares the action "sendcode" with the method below; the fields tell them apart, "groupname" and
// "phone" here against "user" there.
void PVAPI::sendcode_phone(const QString& phone, const QString& groupname, Completion completion) {
    Parameters p = action("sendcode");
    p.insert(QStringLiteral("groupname"), groupname);
    p.insert(QStringLiteral("phone"), phone);
    send(std::move(p), std::move(completion));
}

void PVAPI::sendcode(const QString& user, Completion completion) {
    Parameters p = action("sendcode");
    p.insert(QStringLiteral("user"), user);
    send(std::move(p), std::move(completion));
}

}  // namespace quorvane::app
