// The main screen of a signed-in user: the user's information and masked name, the connect
// button, the sign-out button and the auto-connect check box. Its buttons are reported through
// signals; what they do is the window controller's.
#pragma once

#include <QPointer>

#include <memory>

#include "account_screen.h"

class QAbstractButton;
class QCheckBox;

namespace quorvane::app {
class PVUserModel;
}

namespace quorvane::ui {

class MainScreen : public AccountScreen {
    Q_OBJECT
 public:
    // user may be null (no information, no name); bootConnect checks the box.
    MainScreen(const ScreenServices& services, const std::shared_ptr<app::PVUserModel>& user,
               bool bootConnect, QWidget* parent);

    RBButton* connnectBtn() const { return connnectBtn_; }
    QCheckBox* checkBox() const { return checkBox_; }

 signals:
    void connectPressed(quorvane::ui::RBButton* sender);
    void signOutPressed();
    void autoConnectClicked(QAbstractButton* sender);

 private:
    RBButton* connnectBtn_ = nullptr;
    QCheckBox* checkBox_ = nullptr;
};

}  // namespace quorvane::ui
