// Switching between the window's screens. Every visit builds its screen anew; the screens of the
// sign-in flows are built by their own files.
#include <QPalette>

#include "view_controller.h"

namespace quorvane::ui {

// The background is a child of view_, which owns it, and spans the full width from top down for
// 300 pixels: with top at 120 it ends at 420, the window's height.
QWidget* ViewController::makeScreenBackground(int top, const QString& name) {
    auto* background = new QWidget(view_);
    background->setObjectName(name);
    QPalette palette = background->palette();
    palette.setColor(QPalette::Window, Qt::white);
    background->setPalette(palette);
    // A plain child widget does not paint its palette's window colour unless this is on; without
    // it the white set above would not show.
    background->setAutoFillBackground(true);
    background->setGeometry(0, top, kWidth, 300);
    background->lower();  // the shared parts of the window stay above every screen
    // A child created after its parent is already visible stays hidden until shown explicitly.
    background->show();
    hiddenViews_.append(background);
    return background;
}

// Hides every listed screen but destroys only outgoing, the earlier instance of the kind about to
// be rebuilt. Null is allowed and means there is none yet.
void ViewController::switchToView(QWidget* outgoing) {
    for (const QPointer<QWidget>& view : std::as_const(hiddenViews_)) {
        if (view)
            view->hide();
    }
    if (outgoing) {
        hiddenViews_.removeAll(QPointer<QWidget>(outgoing));
        // Detaching takes the old screen out of the window at once, while deleteLater leaves the
        // object alive until control returns to the event loop, so a switch started by one of its
        // own signals can finish.
        outgoing->setParent(nullptr);
        outgoing->deleteLater();
    }
    hiddenViews_.removeAll(QPointer<QWidget>());
}

void ViewController::switchToLoginView(unsigned loginType, const QString& username) {
    // Runs before the setup call so that the pointer still names the old screen; the switches
    // below rely on the same order.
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

}  // namespace quorvane::ui
