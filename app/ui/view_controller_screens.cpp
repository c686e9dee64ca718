// Switching between the window's screens. Every visit builds its screen anew; the screens of the
// sign-in flows are built by their own files.
#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "rb_button.h"
#include "view_controller.h"

namespace quorvane::ui {

QWidget* ViewController::makeScreenBackground(int top, const QString& name) {
    auto* background = new QWidget(view_);
    background->setObjectName(name);
    QPalette palette = background->palette();
    palette.setColor(QPalette::Window, Qt::white);
    background->setPalette(palette);
    background->setAutoFillBackground(true);
    background->setGeometry(0, top, kWidth, 300);
    background->lower();  // the shared parts of the window stay above every screen
    background->show();
    hiddenViews_.append(background);
    return background;
}

void ViewController::switchToView(QWidget* outgoing) {
    for (const QPointer<QWidget>& view : std::as_const(hiddenViews_)) {
        if (view)
            view->hide();
    }
    if (outgoing) {
        hiddenViews_.removeAll(QPointer<QWidget>(outgoing));
        outgoing->setParent(nullptr);
        outgoing->deleteLater();
    }
    hiddenViews_.removeAll(QPointer<QWidget>());
}

void ViewController::switchToLoginView(unsigned loginType, const QString& username) {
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

// Until the sign-in flows have their screens: an empty screen with a way back to the sign-in.
void ViewController::setupPlaceholderScreen(QPointer<QWidget>& slot, const QString& name) {
    QWidget* background = makeScreenBackground(77, name);
    slot = background;
    RBButton* back = createBlueSmallButton(Localizable::text(QStringLiteral("back")), background);
    back->setObjectName(QStringLiteral("backBtn"));
    back->setGeometry(116, 0, 240, 24);
    back->qv_addControlAction(
        [this](RBButton*) { switchToLoginView(lastType_, lastLoginPhone()); });
}

}  // namespace quorvane::ui
