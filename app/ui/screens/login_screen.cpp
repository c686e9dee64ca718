/*
 * Builds the sign-in form for one login type and carries out the sign-in. signIn() reads the
 * fields, picks the factor argument from the factor field's tag and calls the account service. The
 * answer is handled off the main thread: success stores the user there and then posts signedIn,
 * while failure posts refused(), which turns the service's code into the signal for the next step.
 * After the answer, whatever touches the screen goes through the poster.
 */
#include "login_screen.h"

#include <QLabel>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "pv_app_model.h"
#include "pv_user_model.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"

namespace quorvane::ui {

namespace {

// The field kind of the factor field: 1 none, 2 one-time code, 3 security key.
int factorKind(const QWidget* field) {
    // Integer division keeps only the hundreds: 201 gives 2 and 301 gives 3, while an untagged
    // field gives 0, which signIn() turns away.
    return viewTag(field) / 100;
}

}  // namespace

LoginScreen::LoginScreen(const ScreenServices& services, app::PVAppModel& model, unsigned loginType,
                         const QString& username, QWidget* parent)
    : AccountScreen(services, QStringLiteral("loginBgView"), 77, parent),
      model_(model),
      loginType_(loginType) {
    titleAt(this, "username", QRect(116, 0, 80, 14))->setObjectName(QStringLiteral("nameTitle"));
    name_ = named(ControlFactory::createTextField(username, this), "nameField",
                  QRect(116, 15, 240, 24));
    titleAt(this, "login_pwd", QRect(116, 43, 80, 14))->setObjectName(QStringLiteral("pwdTitle"));
    password_ = named(ControlFactory::createPwdTextField(QString(), this), "pwdField",
                      QRect(116, 58, 240, 24));
    setViewTag(password_, LoginViewTagPasswordField);
    QLabel* factorTitle = titleAt(this, "twice_code", QRect(116, 86, 80, 14));
    factorTitle->setObjectName(QStringLiteral("factorTitle"));
    factorTitle->hide();

    if (loginType == LoginTypeU2F) {
        factorTitle->setText(Localizable::text(QStringLiteral("yubico_key")));
        factor_ = ControlFactory::createPwdTextField(QString(), this);
        setViewTag(factor_, LoginViewTagU2FField);
        factorTitle->show();
    } else {
        // An unknown type also lands here and gets the hidden field, so factor_ always points to a
        // tagged field that signIn() can read.
        factor_ = ControlFactory::createTextField(QString(), this);
        if (loginType == LoginTypeTOTP) {
            setViewTag(factor_, LoginViewTagTOTPField);
            factorTitle->show();
        } else {
            setViewTag(factor_, LoginViewTagNoFactorField);
            factor_->hide();
        }
    }
    named(factor_, "factorField", QRect(116, 101, 240, 24));
    // Has to come after all three fields are made, since focusField() dereferences them.
    focusField();

    const bool factorRow = loginType == LoginTypeTOTP || loginType == LoginTypeU2F;
    // The button starts 10 below the password field, which ends at 58 + 24 = 82, so at 92. With
    // the factor row it starts at 131, as that row's field ends at 101 + 24 = 125.
    const int loginTop = 82 + (factorRow ? 49 : 10);
    login_ =
        named(ControlFactory::createActionButton(Localizable::text(QStringLiteral("login")), this),
              "loginBtn", QRect(116, loginTop, 240, 25));
    setViewTag(login_, LoginViewTagLoginButton);
    RBButton* openAccount = named(ControlFactory::createGreenSmallButton(
                                      Localizable::text(QStringLiteral("open_account")), this),
                                  "openAccountBtn", QRect(116, loginTop + 35, 110, 24));
    RBButton* forgot = named(ControlFactory::createBlueSmallButton(
                                 Localizable::text(QStringLiteral("fotgot_pwd")), this),
                             "forgotPwdBtn", QRect(116 + 240 - 110, loginTop + 35, 110, 24));

    onPress(login_, [this] { signIn(); });
    onPress(openAccount, [this] { poster().post([this] { emit openAccountRequested(); }); });
    onPress(forgot, [this] { poster().post([this] { emit resetPasswordRequested(); }); });
    for (QLineEdit* field : {password_, factor_}) {
        connect(field, &QLineEdit::returnPressed, this,
                [this, field] { doCommandBySelector(field, QStringLiteral("insertNewline:")); });
    }
}

void LoginScreen::signIn() {
    const QString name = name_->text();
    const QString password = password_->text();
    if (tipsIfEmpty("login_tips", {name, password}))
        return;
    const int kind = factorKind(factor_);
    if (kind < 1 || kind > 3)
        return;
    const QString factor = factor_->text();
    // Only the argument that matches the kind is filled: kind 2 sends the text as the one-time
    // code, kind 3 as the key token, and kind 1 leaves both empty. The callback has its own
    // poster, name and password, because the fields may change or the screen may be gone when the
    // answer comes; it uses this only inside posted tasks.
    account().login(
        name, password, kind == 2 ? factor : QString(), kind == 3 ? factor : QString(),
        [this, poster = poster(), model = &model_, name, password](
            const std::optional<QJsonObject>& answer,
            const std::optional<app::AccountServiceError>& error) {
            if (!answer) {
                poster.post([this, error, name, password] { refused(error, name, password); });
                return;
            }
            // Storing the sign-in may wait for the keyring, which must not hold the window: it is
            // done here, on the account client's thread.
            auto user = app::PVUserModel::fromLoginAnswer(*answer);
            // Stored before signedIn is posted, so a receiver finds the current user already set.
            // The store happens even if the screen has gone meanwhile.
            model->setCurrentUser(user);
            poster.post([this, user] { emit signedIn(user); });
        });
}

void LoginScreen::refused(const std::optional<app::AccountServiceError>& error, const QString& name,
                          const QString& password) {
    // Sent even when the error carries no text, because the empty value hides the tips line. A
    // code not listed below ends with this message alone.
    emit message(errorMessage(error));
    const auto code = userInfoText(error, QStringLiteral("code"));
    if (!code)
        return;
    if (*code == QLatin1String("NEED TOTP"))
        emit factorNeeded(LoginTypeTOTP, name, password);
    else if (*code == QLatin1String("NEED U2F TOKEN"))
        emit factorNeeded(LoginTypeU2F, name, password);
    else if (*code == QLatin1String("SET NEW PASSWORD"))
        emit newPasswordNeeded(name);
    else if (*code == QLatin1String("SET NEW TOTP TOKEN"))
        emit totpBindingNeeded(name,
                               userInfoText(error, QStringLiteral("qrcode")).value_or(QString()));
    else if (*code == QLatin1String("SET NEW U2F TOKEN"))
        emit u2fBindingNeeded(name);
}

void LoginScreen::restorePassword(const QString& password) {
    // Set before the focus moves, because focusField() decides by it: with a name present, the
    // focus goes to the factor field.
    password_->setText(password);
    focusField();
}

// Where the keyboard focus goes on a new sign-in screen.
void LoginScreen::focusField() {
    // With a name, no password and no helper installed, the focus stays where it is.
    if (name_->text().isEmpty()) {
        name_->setFocus();
    } else if (!password_->text().isEmpty()) {
        factor_->setFocus();
    } else if (helperInstalled()) {
        password_->setFocus();
    }
}

// Works through the button rather than calling signIn() itself. True means that the key was
// handled, not that the sign-in succeeded.
bool LoginScreen::pressLogin() {
    login_->qv_doBlock();
    return true;
}

bool LoginScreen::doCommandBySelector(QWidget* control, const QString& command) {
    if (!control || command != QLatin1String("insertNewline:"))
        return false;
    switch (viewTag(control)) {
        case LoginViewTagTOTPField:
        case LoginViewTagU2FField:
            return pressLogin();
        case LoginViewTagPasswordField:
            // Enter here depends on the type: 0 presses the login button, 1 and 2 move on to the
            // factor field, and an unknown type is left unhandled.
            switch (loginType_) {
                case LoginTypePassword:
                    return pressLogin();
                case LoginTypeTOTP:
                case LoginTypeU2F:
                    factor_->setFocus();
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

}  // namespace quorvane::ui
