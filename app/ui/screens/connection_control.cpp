// What the main screen's buttons do: connect or disconnect, sign out, the auto-connect check box
// with the login item; and the automatic connect after start-up, the session check every 60
// seconds, the forced sign-out and quitting.
#include <QCheckBox>
#include <QLabel>

#include "app_delegate.h"
#include "control_factory.h"
#include "localizable.h"
#include "rb_button.h"
#include "view_controller.h"

namespace quorvane::ui {

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckConnectInterval = 60s;

// The "msg" of an error's user information when it is a non-empty text.
std::optional<QString> errorMessage(const app::AccountServiceError& error) {
    // A missing "msg" reads as an undefined value, which is not a string, so it gives nullopt just
    // as a number or an empty text does.
    const QJsonValue msg = error.userInfo.value(QStringLiteral("msg"));
    if (msg.isString() && !msg.toString().isEmpty())
        return msg.toString();
    return std::nullopt;
}

}  // namespace

// Works as a toggle that depends on the helper's status. A null sender marks the automatic connect
// and leaves bootConnectSuccess_ as it is, while a real press clears it.
void ViewController::connectClick(QObject* sender) {
    if (sender)
        bootConnectSuccess_ = false;
    if (!connectHelp_ || connectHelp_->xpcStatus() != app::WQXPCStatusReady) {
        showMessage(Localizable::text(QStringLiteral("helper_install_tips")));
        return;
    }
    const app::WQStatus s = connectHelp_->status();
    // Every status except disconnected and failed counts as up, so a press during a connection
    // attempt takes the disconnect path as well.
    if (s != app::WQStatusDisconnected && s != app::WQStatusFailed) {
        connectHelp_->setDisconnectFromUser(true);
        connectHelp_->disconnect();
        return;
    }
    showMessage(QString());
    // The block captures a poster instead of this; it reaches the controller only through the
    // reference given to the posted work.
    connectHelp_->connectWithBlock([post = mainPoster()](
                                       const std::optional<app::AccountServiceError>& error) {
        if (error) {
            const QString text = errorMessage(*error).value_or(QStringLiteral("连接初始化失败"));
            post([text](ViewController& vc) { vc.showMessage(text); });
            return;
        }
        post([](ViewController& vc) { vc.startCheckConnectTimer(); });
    });
}

void ViewController::startCheckConnectTimer() {
    // The old timer goes first, so a second successful connect does not leave two chains of checks
    // running.
    stopCheckConnectTimer();
    checkConnectTimer_ = 0;  // running; the first check is made at once
    refreshToken();
    // refreshToken empties checkConnectTimer_ when there is no name or secret to check. Without
    // this test the chain would be started again right after being stopped.
    if (checkConnectTimer_)
        scheduleCheckConnect();
}

void ViewController::scheduleCheckConnect() {
    // Each firing makes its check and then books the next one. Meanwhile the field still holds the
    // id of the timer that has just fired, which counts as running. The interval does not wait for
    // the answer, so a slow check does not delay the next.
    checkConnectTimer_ = onMainAfter(kCheckConnectInterval, [](ViewController& vc) {
        vc.refreshToken();
        if (vc.checkConnectTimer_)
            vc.scheduleCheckConnect();
    });
}

void ViewController::stopCheckConnectTimer() {
    // The value 0 means running with no timer booked yet, so there is nothing to cancel.
    if (checkConnectTimer_ && *checkConnectTimer_ != 0)
        services_.scheduler->cancel(*checkConnectTimer_);
    checkConnectTimer_.reset();
}

void ViewController::refreshToken() {
    const auto user = appModel_.currentUser();
    const QString name = user ? user->username() : QString();
    const QString secret = user ? user->secret() : QString();
    // Nobody is signed in, or nothing is stored to check with, so the chain of checks ends here.
    if (name.isEmpty() || secret.isEmpty()) {
        stopCheckConnectTimer();
        return;
    }
    services_.account->checkConnection(
        name, secret,
        [post = mainPoster(), name](const std::optional<QJsonObject>& answer,
                                    const std::optional<app::AccountServiceError>& error) {
            // An error does not stop the timer, so after a network fault the check is simply made
            // again at the next interval.
            if (error) {
                app::PVAppModel::applog_append(
                    QStringLiteral("checkConnection %1 failed: %2 %3")
                        .arg(name, error->domain, QString::number(error->code)));
                // Only the service's own refusal drops the tunnel; a transport or HTTP error that
                // happens to carry the same code does not.
                const bool refused = error->domain == app::error_domain::kTokenError;
                const auto msg = errorMessage(*error);
                post([refused, msg](ViewController& vc) {
                    if (refused && vc.connectHelp_) {
                        vc.connectHelp_->setDisconnectFromUser(true);
                        vc.connectHelp_->disconnect();
                    }
                    // Without a text from the service, the message already on the screen stays.
                    if (msg)
                        vc.showMessage(msg);
                });
                return;
            }
            // A missing level reads as an empty object or text, so an answer without "ipinfo" ends
            // as an empty string and is passed on below as "ctn".
            const QString isp = answer ? answer->value(QStringLiteral("ipinfo"))
                                             .toObject()
                                             .value(QStringLiteral("ISP"))
                                             .toString()
                                       : QString();
            post([isp](ViewController& vc) {
                if (vc.connectHelp_)
                    vc.connectHelp_->setUser_ISP(isp.isEmpty() ? QStringLiteral("ctn") : isp);
            });
        });
}

// Waits for the helper by calling itself with a smaller n every 200 ms. Starting from 3, the
// helper is looked at after 0, 200 and 400 ms; if it is still not ready, the call with 0 at 600 ms
// gives up and enables the button for the user.
void ViewController::tryAutoConnect(int n) {
    autoConnectCount_ = n;
    if (n < 1) {
        setConnectButtonEnabled(true);
        return;
    }
    if (!connectHelp_ || connectHelp_->xpcStatus() != app::WQXPCStatusReady) {
        onMainAfter(200ms, [n](ViewController& vc) { vc.tryAutoConnect(n - 1); });
        return;
    }
    onMainAfter(500ms, [](ViewController& vc) {
        const app::WQStatus s = vc.connectHelp_->status();
        // Only a tunnel that is down is connected; a press now would be a disconnect.
        if (s == app::WQStatusDisconnected || s == app::WQStatusFailed) {
            // Set before the call, whose null sender keeps it.
            vc.bootConnectSuccess_ = true;
            vc.connectClick(nullptr);
        } else {
            // The tunnel is already up or changing. The button is enabled only for a ready helper
            // and a settled status; a connected tunnel, for example, can then be disconnected by a
            // press.
            vc.setConnectButtonEnabled(vc.connectHelp_->xpcStatus() == app::WQXPCStatusReady &&
                                       s != app::WQStatusConnecting &&
                                       s != app::WQStatusReconnecting &&
                                       s != app::WQStatusDisconnecting);
        }
        vc.autoConnectCount_ = 0;
    });
}

void ViewController::checkState(QAbstractButton* sender) {
    if (!sender)
        return;
    const bool on = sender->isChecked();
    bootConnect_ = on;
    setStartAtLogin(on);
    services_.defaults->setValue(QStringLiteral("BootEntryKey"), on ? 1 : 0);
}

bool ViewController::isStartAtLogin() const {
    return services_.loginItems->isStartAtLogin();
}

bool ViewController::setStartAtLogin(bool on) {
    return services_.loginItems->setStartAtLogin(on);
}

void ViewController::forgetStoredSignIn() {
    // A user whose "next" is off clears the stored sign-in; then nobody is current.
    auto forget = std::make_shared<app::PVUserModel>();
    forget->setUsername(appModel_.username());
    forget->setNext(false);
    appModel_.setCurrentUser(forget);
    appModel_.setCurrentUser(nullptr);
}

void ViewController::signOut() {
    if (connectHelp_) {
        connectHelp_->setDisconnectFromUser(true);
        connectHelp_->disconnect();
    }
    // Comes before forgetStoredSignIn, so that lastLoginPhone is read while the stored sign-in is
    // still there. A check timer that is still running ends by itself at its next firing, when
    // refreshToken finds no user.
    switchToLoginView(lastType_, lastLoginPhone());
    forgetStoredSignIn();
}

void ViewController::tokenError(const QJsonObject& answer) {
    const QJsonValue msg = answer.value(QStringLiteral("msg"));
    const std::optional<QString> text =
        msg.isString() ? std::optional<QString>(msg.toString()) : std::nullopt;
    // The message is shown after signOut has switched the view. An answer whose "msg" is not a
    // string passes on nullopt.
    onMain([text](ViewController& vc) {
        vc.signOut();
        vc.showMessage(text);
    });
}

void ViewController::hideMain() {
    onMain([](ViewController& vc) { vc.delegate_->hiddenMainVC(); });
}

void ViewController::exitAction() {
    if (connectHelp_) {
        connectHelp_->setDisconnectFromUser(true);
        connectHelp_->disconnect();
    }
    // The delay gives the disconnect a moment to act, but its end is not waited for: terminate
    // runs after 200 ms either way.
    onMainAfter(200ms, [](ViewController& vc) {
        if (vc.services_.terminate)
            vc.services_.terminate();
    });
}

}  // namespace quorvane::ui
