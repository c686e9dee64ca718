// Switching between the window's screens. Every visit builds its screen anew from its class; the
// controller connects what the screen asks for to the switch that answers it. Also the saved
// sign-in state and the sign-in screen's Enter key.
#include "bind_screens.h"
#include "login_screen.h"
#include "login_types.h"
#include "main_screen.h"
#include "open_account_screens.h"
#include "pv_user_model.h"
#include "reset_password_screens.h"
#include "view_controller.h"

namespace quorvane::ui {

namespace {

// The comparison is exact: "totp" gives LoginTypeTOTP, an empty string LoginTypePassword, and
// anything else, even "TOTP", LoginTypeU2F.
unsigned loginTypeOfAuthenticator(const QString& authenticator) {
    if (authenticator.isEmpty())
        return LoginTypePassword;
    return authenticator == QLatin1String("totp") ? LoginTypeTOTP : LoginTypeU2F;
}

}  // namespace

ScreenServices ViewController::screenServices() const {
    return ScreenServices{services_.account, services_.scheduler};
}

void ViewController::adoptScreen(AccountScreen* screen) {
    screen->lower();  // the shared parts of the window stay above every screen
    screen->show();
    // Being listed here is what lets the next switchToView hide the screen; one left out would
    // stay visible beside its successor.
    hiddenViews_.append(screen);
    connect(screen, &AccountScreen::message, this,
            [this](const std::optional<QString>& text) { showMessage(text); });
    connect(screen, &AccountScreen::signInRequested, this,
            [this](std::optional<unsigned> loginType, const QString& username) {
                // A request without a type falls back to lastType_ as it is when the signal
                // arrives, not as it was when the screen was built.
                switchToLoginView(loginType.value_or(lastType_), username);
            });
}

// outgoing is the previous instance of the screen about to be built, which need not be the one on
// display. Only it is destroyed; the others are just hidden. Going from sign-in to the main
// screen, the sign-in screen stays hidden and listed until the next switchToLoginView replaces it.
// On a first visit outgoing is null and the call only hides.
void ViewController::switchToView(QWidget* outgoing) {
    for (const QPointer<QWidget>& view : std::as_const(hiddenViews_)) {
        if (view)
            view->hide();
    }
    if (outgoing) {
        hiddenViews_.removeAll(QPointer<QWidget>(outgoing));
        outgoing->setParent(nullptr);
        // Deletion waits for the event loop because the switch may run inside a signal of outgoing
        // itself: factorNeeded comes from the very sign-in screen being replaced. Deleting at once
        // would destroy the sender in the middle of its emit.
        outgoing->deleteLater();
    }
    // Screens destroyed elsewhere leave null entries, which are dropped here so the list does not
    // grow.
    hiddenViews_.removeAll(QPointer<QWidget>());
}

void ViewController::switchToLoginView(unsigned loginType, const QString& username) {
    // The old screen must go before the setup call, which overwrites loginBgView_; in the other
    // order the new screen would be the one removed. The switches below keep the same order for
    // their own pointers.
    switchToView(loginBgView_);
    setupLoginView(loginType, username);
}

void ViewController::switchToMainView(const std::shared_ptr<app::PVUserModel>& user) {
    switchToView(mainBgView_);
    setupMainView(user);
}

void ViewController::switchToOpenAccoutViewOne() {
    switchToView(openAccountViewOne_);
    setupOpenAccountViewOne();
}

void ViewController::switchToOpenAccoutViewTwo(const QString& username) {
    switchToView(openAccountViewTwo_);
    setupOpenAccountViewTwo(username);
}

void ViewController::switchToResetPwdViewOne() {
    switchToView(resetPwdViewOne_);
    setupResetPwdViewOne();
}

void ViewController::switchToResetPwdViewTwo(const QString& username) {
    switchToView(resetPwdViewTwo_);
    setupResetPwdViewTwo(username);
}

void ViewController::switchToBindTOTPView(const QString& username, const QString& qrcode) {
    switchToView(bindTOTPBgView_);
    setupBindTOTPView(username, qrcode);
}

void ViewController::switchToBindU2FView(const QString& username) {
    switchToView(bindU2FBgView_);
    setupBindU2FView(username);
}

void ViewController::setupLoginView(unsigned loginType, const QString& username) {
    // Set on every build, so a later screen that asks for sign-in without a type returns to this
    // form. It reaches the stored settings only after a successful sign-in.
    lastType_ = loginType;
    auto* screen = new LoginScreen(screenServices(), appModel_, loginType, username, view_);
    loginBgView_ = screen;
    adoptScreen(screen);
    connect(screen, &LoginScreen::signedIn, this,
            [this](const std::shared_ptr<app::PVUserModel>& user) {
                // The type to remember comes from the account's authenticator, not from the form
                // that was used: an account with "totp" that signed in through another form starts
                // at the TOTP form next time.
                lastType_ = loginTypeOfAuthenticator(user->authenticator());
                saveLastLoginType(lastType_);
                const QString name = user->username();
                // An empty name is turned into no name, so the stored entry is removed instead of
                // being kept as an empty string.
                setLastLoginPhone(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
                switchToMainView(user);
            });
    connect(screen, &LoginScreen::factorNeeded, this,
            [this](unsigned type, const QString& name, const QString& password) {
                // The name and the password come back as they were typed.
                switchToLoginView(type, name);
                // loginBgView_ already points to the new screen here. Its declared type is
                // QWidget, hence the cast before the password can be put back.
                if (auto* rebuilt = qobject_cast<LoginScreen*>(loginBgView_.data()))
                    rebuilt->restorePassword(password);
            });
    // Enters the reset at its second step, without the code check of the first.
    connect(screen, &LoginScreen::newPasswordNeeded, this,
            [this](const QString& name) { switchToResetPwdViewTwo(name); });
    connect(
        screen, &LoginScreen::totpBindingNeeded, this,
        [this](const QString& name, const QString& qrcode) { switchToBindTOTPView(name, qrcode); });
    connect(screen, &LoginScreen::u2fBindingNeeded, this,
            [this](const QString& name) { switchToBindU2FView(name); });
    connect(screen, &LoginScreen::openAccountRequested, this,
            [this] { switchToOpenAccoutViewOne(); });
    connect(screen, &LoginScreen::resetPasswordRequested, this,
            [this] { switchToResetPwdViewOne(); });
}

// bootConnect_ is handed over as it stands now; a later change does not reach a screen already
// built through this argument.
void ViewController::setupMainView(const std::shared_ptr<app::PVUserModel>& user) {
    auto* screen = new MainScreen(screenServices(), user, bootConnect_, view_);
    mainBgView_ = screen;
    // The button and the check box belong to the screen. These pointers must be renewed at each
    // build, since the old ones still refer to the outgoing screen until it is deleted and then
    // turn null.
    connnectBtn_ = screen->connnectBtn();
    checkBox_ = screen->checkBox();
    adoptScreen(screen);
    // The sender passed on is the button itself, which connectClick tells apart from the null of
    // an automatic connect.
    connect(screen, &MainScreen::connectPressed, this,
            [this](RBButton* sender) { connectClick(sender); });
    connect(screen, &MainScreen::signOutPressed, this, [this] { signOut(); });
    connect(screen, &MainScreen::autoConnectClicked, this,
            [this](QAbstractButton* sender) { checkState(sender); });
}

void ViewController::setupOpenAccountViewOne() {
    auto* screen = new OpenAccountStepOne(screenServices(), view_);
    openAccountViewOne_ = screen;
    adoptScreen(screen);
    // The verified name travels in the signal and becomes the second step's argument; the
    // controller keeps no copy.
    connect(screen, &OpenAccountStepOne::verified, this,
            [this](const QString& username) { switchToOpenAccoutViewTwo(username); });
}

void ViewController::setupOpenAccountViewTwo(const QString& username) {
    auto* screen = new OpenAccountStepTwo(screenServices(), username, view_);
    openAccountViewTwo_ = screen;
    // No signal of its own is connected: this screen leaves through signInRequested, which
    // adoptScreen has wired. The second reset step and both bind screens work the same way.
    adoptScreen(screen);
}

void ViewController::setupResetPwdViewOne() {
    auto* screen = new ResetPasswordStepOne(screenServices(), view_);
    resetPwdViewOne_ = screen;
    adoptScreen(screen);
    connect(screen, &ResetPasswordStepOne::codeChecked, this,
            [this](const QString& username) { switchToResetPwdViewTwo(username); });
}

// Reached from two places: codeChecked of the first step, and newPasswordNeeded of the sign-in
// screen.
void ViewController::setupResetPwdViewTwo(const QString& username) {
    auto* screen = new ResetPasswordStepTwo(screenServices(), username, view_);
    resetPwdViewTwo_ = screen;
    adoptScreen(screen);
}

void ViewController::setupBindTOTPView(const QString& username, const QString& qrcode) {
    auto* screen = new BindTOTPScreen(screenServices(), username, qrcode, view_);
    bindTOTPBgView_ = screen;
    adoptScreen(screen);
}

void ViewController::setupBindU2FView(const QString& username) {
    auto* screen = new BindU2FScreen(screenServices(), username, view_);
    bindU2FBgView_ = screen;
    adoptScreen(screen);
}

bool ViewController::control_doCommandBySelector(QWidget* control, const QString& command) {
    // Only the direct parent is looked at, so a field nested deeper in the sign-in screen, a field
    // of another screen or a null control gives false and the key is left to its default handling.
    auto* screen = control ? qobject_cast<LoginScreen*>(control->parentWidget()) : nullptr;
    return screen && screen->doCommandBySelector(control, command);
}

void ViewController::saveLastLoginType(unsigned type) {
    services_.defaults->setValue(QStringLiteral("qv_login_type"), type);
}

// Only nullopt removes the entry; an empty string would be stored as a value, so callers convert
// it first.
void ViewController::setLastLoginPhone(const std::optional<QString>& name) {
    if (name)
        services_.defaults->setValue(QStringLiteral("LastLoginPhoneKey"), *name);
    else
        services_.defaults->remove(QStringLiteral("LastLoginPhoneKey"));
}

}  // namespace quorvane::ui
