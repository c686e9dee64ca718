// The sign-in screen: a user name, a password and, when the account asks for one, a second factor
// (a one-time code or a security-key token); the login button and the ways to open an account and
// to reset a password. Also the saved sign-in state and the screen's Enter key.
#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "view_controller.h"

namespace quorvane::ui {

namespace {

// The QPointer members turn null when their widgets are deleted, so a copy captured by a button's
// action can be tested before use.
struct LoginFields {
    QPointer<QLineEdit> name;
    QPointer<QLineEdit> password;
    QPointer<QLineEdit> factor;
};

// Where the keyboard focus goes on a new sign-in screen.
void focusLoginField(const LoginFields& fields) {
    // All three fields must exist, or focus stays where it is. An empty name comes first; with
    // name and password filled, the factor field is next; with the name alone, the password field
    // gets focus only if helperInstalled() is true.
    if (!fields.name || !fields.password || !fields.factor)
        return;
    if (fields.name->text().isEmpty()) {
        fields.name->setFocus();
    } else if (!fields.password->text().isEmpty()) {
        fields.factor->setFocus();
    } else if (helperInstalled()) {
        fields.password->setFocus();
    }
}

// Finds the fields by the object names set in setupLoginView, so both places must change together.
// A null background or a name not found leaves null members, on which focusLoginField does
// nothing.
LoginFields loginFieldsOf(QWidget* background) {
    LoginFields fields;
    if (!background)
        return fields;
    fields.name = background->findChild<QLineEdit*>(QStringLiteral("nameField"));
    fields.password = background->findChild<QLineEdit*>(QStringLiteral("pwdField"));
    fields.factor = background->findChild<QLineEdit*>(QStringLiteral("factorField"));
    return fields;
}

// An empty authenticator means the password kind and exactly "totp" the TOTP kind; other text
// counts as U2F.
unsigned loginTypeOfAuthenticator(const QString& authenticator) {
    if (authenticator.isEmpty())
        return LoginTypePassword;
    return authenticator == QLatin1String("totp") ? LoginTypeTOTP : LoginTypeU2F;
}

// Presses the login button beside field, when there is one.
bool pressLoginButton(QWidget* field) {
    // The search starts at the field's parent, so the button must lie under the same background.
    // The cast gives null for a tagged widget that is not an RBButton.
    auto* button =
        qobject_cast<RBButton*>(viewWithTag(field->parentWidget(), LoginViewTagLoginButton));
    if (!button)
        return false;
    button->qv_doBlock();
    return true;
}

bool focusTagged(QWidget* field, int tag) {
    QWidget* target = viewWithTag(field->parentWidget(), tag);
    if (target)
        target->setFocus();
    return target != nullptr;
}

}  // namespace

// Builds the screen downwards in a column 240 wide at x 116. Rows are 43 apart: titles at 0, 43
// and 86, their fields at 15, 58 and 101. loginType is kept in lastType_, which later decides what
// Enter does in the password field.
void ViewController::setupLoginView(unsigned loginType, const QString& username) {
    lastType_ = loginType;
    QWidget* background = makeScreenBackground(77, QStringLiteral("loginBgView"));
    loginBgView_ = background;

    QLabel* nameTitle = createTitleLabel(Localizable::text(QStringLiteral("username")), background);
    nameTitle->setObjectName(QStringLiteral("nameTitle"));
    nameTitle->setGeometry(116, 0, 80, 14);
    QVTextField* nameField = createTextField(username, background);
    nameField->setObjectName(QStringLiteral("nameField"));
    nameField->setGeometry(116, 15, 240, 24);
    QLabel* pwdTitle = createTitleLabel(Localizable::text(QStringLiteral("login_pwd")), background);
    pwdTitle->setObjectName(QStringLiteral("pwdTitle"));
    pwdTitle->setGeometry(116, 43, 80, 14);
    QVSecureTextField* pwdField = createPwdTextField(QString(), background);
    pwdField->setObjectName(QStringLiteral("pwdField"));
    pwdField->setGeometry(116, 58, 240, 24);
    setViewTag(pwdField, LoginViewTagPasswordField);
    QLabel* factorTitle =
        createTitleLabel(Localizable::text(QStringLiteral("twice_code")), background);
    factorTitle->setObjectName(QStringLiteral("factorTitle"));
    factorTitle->setGeometry(116, 86, 80, 14);
    factorTitle->hide();

    // A factor field is made even when no factor is asked for, and then hidden, because
    // focusLoginField and the login action give up when one of the three fields is missing. Its
    // tag records the kind for the login action and the Enter key.
    QLineEdit* factorField = nullptr;
    if (loginType == LoginTypeU2F) {
        factorTitle->setText(Localizable::text(QStringLiteral("yubico_key")));
        factorField = createPwdTextField(QString(), background);
        setViewTag(factorField, LoginViewTagU2FField);
        factorTitle->show();
    } else {
        factorField = createTextField(QString(), background);
        if (loginType == LoginTypeTOTP) {
            setViewTag(factorField, LoginViewTagTOTPField);
            factorTitle->show();
        } else {
            setViewTag(factorField, LoginViewTagNoFactorField);
            factorField->hide();
        }
    }
    factorField->setObjectName(QStringLiteral("factorField"));
    factorField->setGeometry(116, 101, 240, 24);

    const LoginFields fields{nameField, pwdField, factorField};
    focusLoginField(fields);

    // A kind this screen does not know looks like the password-only screen.
    const bool factorRow = loginType == LoginTypeTOTP || loginType == LoginTypeU2F;
    // The password field ends at 58 + 24 = 82. With the factor row, which ends at 125, the button
    // goes to 131, otherwise to 92; the two small buttons follow 35 lower, at 166 or 127.
    const int loginTop = 82 + (factorRow ? 49 : 10);
    RBButton* login = createActionButton(Localizable::text(QStringLiteral("login")), background);
    login->setObjectName(QStringLiteral("loginBtn"));
    login->setGeometry(116, loginTop, 240, 25);
    setViewTag(login, LoginViewTagLoginButton);
    RBButton* openAccount =
        createGreenSmallButton(Localizable::text(QStringLiteral("open_account")), background);
    openAccount->setObjectName(QStringLiteral("openAccountBtn"));
    openAccount->setGeometry(116, loginTop + 25 + 10, 110, 24);
    RBButton* forgot =
        createBlueSmallButton(Localizable::text(QStringLiteral("fotgot_pwd")), background);
    forgot->setObjectName(QStringLiteral("forgotPwdBtn"));
    forgot->setGeometry(116 + 240 - 110, loginTop + 25 + 10, 110, 24);

    // The button actions hold only a weak reference, so one that runs after the controller has
    // gone finds nothing to lock and returns.
    const std::weak_ptr<ViewController*> weak = self_;
    login->qv_addControlAction([weak, fields](RBButton*) {
        const auto self = weak.lock();
        if (!self || !*self || !fields.name || !fields.password || !fields.factor)
            return;
        ViewController& owner = **self;
        const QString name = fields.name->text();
        const QString password = fields.password->text();
        if (name.isEmpty() || password.isEmpty()) {
            owner.showMessage(Localizable::text(QStringLiteral("login_tips")));
            return;
        }
        // The hundreds of the tag give the kind: a tag of 2xx yields 2 and sends the factor as the
        // fourth argument, 3xx yields 3 and sends it as the fifth, and 1xx leaves both empty.
        // Outside 1 to 3 no request is made.
        const int kind = viewTag(fields.factor) / 100;
        if (kind < 1 || kind > 3)
            return;
        const QString factor = fields.factor->text();
        app::PVAPI::login_username(
            name, password, QString(), kind == 2 ? factor : QString(),
            kind == 3 ? factor : QString(),
            [post = owner.mainPoster(), model = &owner.appModel_, name, password](
                const std::optional<QJsonObject>& answer,
                const std::optional<app::AccountServiceError>& error) {
                // No widget may be touched on this thread, so the texts are taken out of error
                // here and the posted task works on its own copies.
                if (!answer) {
                    const auto msg = errorMessage(error);
                    const auto code = userInfoText(error, QStringLiteral("code"));
                    const QString qrcode =
                        userInfoText(error, QStringLiteral("qrcode")).value_or(QString());
                    post([msg, code, qrcode, name, password](ViewController& vc) {
                        vc.showMessage(msg);
                        // Without a code the message is all that happens. With one, the code picks
                        // the screen to go on with, and a code not listed leaves the current
                        // screen.
                        if (!code)
                            return;
                        if (*code == QLatin1String("NEED TOTP") ||
                            *code == QLatin1String("NEED U2F TOKEN")) {
                            const unsigned type =
                                *code == QLatin1String("NEED TOTP") ? LoginTypeTOTP : LoginTypeU2F;
                            // The name and the password come back as they were typed.
                            vc.switchToLoginView(type, name);
                            // The fields captured at the press belong to the former screen, so
                            // they are looked up again under loginBgView_. The password goes in
                            // before focusLoginField runs: with name and password both filled,
                            // focus lands on the factor field.
                            const LoginFields rebuilt = loginFieldsOf(vc.loginBgView_);
                            if (rebuilt.password)
                                rebuilt.password->setText(password);
                            focusLoginField(rebuilt);
                        } else if (*code == QLatin1String("SET NEW PASSWORD")) {
                            vc.switchToResetPwdViewTwo(name);
                        } else if (*code == QLatin1String("SET NEW TOTP TOKEN")) {
                            vc.switchToBindTOTPView(name, qrcode);
                        } else if (*code == QLatin1String("SET NEW U2F TOKEN")) {
                            vc.switchToBindU2FView(name);
                        }
                    });
                    return;
                }
                // Storing the sign-in may wait for the keyring, which must not hold the window:
                // it is done here, on the account client's thread.
                auto signedIn = app::PVUserModel::fromLoginAnswer(*answer);
                model->setCurrentUser(signedIn);
                post([signedIn](ViewController& vc) {
                    // The kind follows the account's authenticator, not the screen used to sign
                    // in, and is both kept in lastType_ and saved.
                    vc.lastType_ = loginTypeOfAuthenticator(signedIn->authenticator());
                    vc.saveLastLoginType(vc.lastType_);
                    const QString user = signedIn->username();
                    vc.setLastLoginPhone(user.isEmpty() ? std::nullopt
                                                        : std::optional<QString>(user));
                    vc.switchToMainView(signedIn);
                });
            });
    });
    // Both screen switches go through onMain instead of running inside the press of a button on
    // the screen being left.
    openAccount->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain([](ViewController& vc) { vc.switchToOpenAccoutViewOne(); });
    });
    forgot->qv_addControlAction([weak](RBButton*) {
        if (const auto self = weak.lock(); self && *self)
            (*self)->onMain([](ViewController& vc) { vc.switchToResetPwdViewOne(); });
    });

    // The cast gives both elements the one type a braced list needs. The name field is not
    // connected, so Enter there runs no command from here.
    for (QLineEdit* field : {static_cast<QLineEdit*>(pwdField), factorField}) {
        QPointer<QLineEdit> guarded(field);
        connect(field, &QLineEdit::returnPressed, this, [this, guarded] {
            if (guarded)
                control_doCommandBySelector(guarded, QStringLiteral("insertNewline:"));
        });
    }
}

// Returns true only when the command found its target. Enter in a factor field presses login. In
// the password field it does so only while lastType_ is the password kind; for TOTP or U2F it
// moves focus to the factor field with that tag.
bool ViewController::control_doCommandBySelector(QWidget* control, const QString& command) {
    if (!control || command != QLatin1String("insertNewline:"))
        return false;
    switch (viewTag(control)) {
        case LoginViewTagTOTPField:
        case LoginViewTagU2FField:
            return pressLoginButton(control);
        case LoginViewTagPasswordField:
            switch (lastType_) {
                case LoginTypePassword:
                    return pressLoginButton(control);
                case LoginTypeTOTP:
                    return focusTagged(control, LoginViewTagTOTPField);
                case LoginTypeU2F:
                    return focusTagged(control, LoginViewTagU2FField);
                default:
                    return false;
            }
        default:
            return false;
    }
}

void ViewController::saveLastLoginType(unsigned type) {
    services_.defaults->setValue(QStringLiteral("qv_login_type"), type);
}

// No name removes the key, so an empty user name after sign-in clears the entry instead of storing
// an empty text.
void ViewController::setLastLoginPhone(const std::optional<QString>& name) {
    if (name)
        services_.defaults->setValue(QStringLiteral("LastLoginPhoneKey"), *name);
    else
        services_.defaults->remove(QStringLiteral("LastLoginPhoneKey"));
}

}  // namespace quorvane::ui
