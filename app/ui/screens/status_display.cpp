// How the tunnel state and the helper's availability show: the connect button's title, colours and
// enabled state, the window coming forward or hiding, the status item, and the tips line.
#include "app_delegate.h"
#include "localizable.h"
#include "rb_button.h"
#include "ui_fonts.h"
#include "view_controller.h"

namespace quorvane::ui {

namespace {

using namespace std::chrono_literals;

struct ButtonColours {
    QColor normal;
    QColor hover;
    // Put on the button's layer when the look is applied; for orange it differs from the normal
    // colour.
    QColor now;
};
const ButtonColours kBlue{QColor(0x00, 0x7B, 0xFF), QColor(0x00, 0x6A, 0xE8),
                          QColor(0x00, 0x7B, 0xFF)};
const ButtonColours kOrange{QColor(0xFF, 0x9A, 0x00), QColor(0xE7, 0x8A, 0x00),
                            QColor(0xF2, 0x9E, 0x2A)};

// The states in which work is under way, so that neither the connect button nor the status item
// may be pressed.
bool isBusy(uint64_t s) {
    return s == app::WQStatusConnecting || s == app::WQStatusReconnecting ||
           s == app::WQStatusDisconnecting;
}

// Takes the plain number, so a value outside the listed ones still gets a tip, the error one.
QString xpcTipKey(uint64_t x) {
    switch (x) {
        case app::WQXPCStatusNotInstalled:
            return QStringLiteral("helper_tips_uninstall");
        case app::WQXPCStatusStarting:
            return QStringLiteral("helper_tips_start");
        case app::WQXPCStatusReady:
            return QStringLiteral("helper_tips_connect");
        case app::WQXPCStatusFailed:
            return QStringLiteral("helper_tips_faile");
        case app::WQXPCStatusUpdating:
            return QStringLiteral("helper_tips_update");
        default:
            return QStringLiteral("helper_tips_error");
    }
}

}  // namespace

void ViewController::applyConnectButtonLook(const QString& titleKey, bool orange) {
    RBButton* button = connnectBtn_;
    if (!button)
        return;
    const ButtonColours& colours = orange ? kOrange : kBlue;
    button->setBackgroundNormalColor(colours.normal);
    button->setBackgroundHoverColor(colours.hover);
    button->setLayerBackgroundColor(colours.now);
    TitleParameters title;
    title.alignment = Qt::AlignHCenter;
    title.color = QColor(Qt::white);
    title.font = boldSystemFont(14);
    setTitleButton(button, Localizable::text(titleKey), title);
}

// Does nothing while there is no connect button, so a state may arrive on a screen without one.
void ViewController::setConnectButtonEnabled(bool enabled) {
    if (connnectBtn_)
        connnectBtn_->setEnabled(enabled);
}

// The id is cleared as well as cancelled, so calling this again, or with no timer pending, is
// harmless.
void ViewController::cancelHideTimer() {
    if (mianHiddenTimer_)
        services_.scheduler->cancel(*mianHiddenTimer_);
    mianHiddenTimer_.reset();
}

// Applies a tunnel state in two steps: the look and the window here, then the enabled states in a
// task posted to the main thread. The task is posted after the switch, so its settings last:
// Connected enables the button here, but it ends disabled if the helper is not ready by then.
void ViewController::connectStatus(app::WQStatus s, const QString& msg) {
    // Without this, a tunnel that dropped within two seconds of connecting would have its window
    // hidden by the earlier timer.
    cancelHideTimer();
    switch (s) {
        case app::WQStatusDisconnected:
            applyConnectButtonLook(QStringLiteral("connect"), false);
            setConnectButtonEnabled(true);
            bootConnectSuccess_ = false;
            // Only a disconnect that neither flag announced brings the window forward. Each flag
            // serves one disconnect and the user's is looked at first, so with both set the
            // helper's stays for the next one.
            if (isUserDisconnnect_) {
                isUserDisconnnect_ = false;
            } else if (connectHelp_ && connectHelp_->disconnectNotShowMain()) {
                connectHelp_->setDisconnectNotShowMain(false);
            } else {
                delegate_->showMainVC();
            }
            break;
        case app::WQStatusConnected:
            applyConnectButtonLook(QStringLiteral("helper_disconnect"), true);
            setConnectButtonEnabled(true);
            // With the flag set the window hides at once and the flag is used up; the two-second
            // hide below is scheduled either way.
            if (bootConnectSuccess_) {
                delegate_->hiddenMainVC();
                bootConnectSuccess_ = false;
            }
            mianHiddenTimer_ = onMainAfter(2000ms, [](ViewController& vc) {
                // The timer has fired, so its id is dropped before anything could try to cancel
                // it.
                vc.mianHiddenTimer_.reset();
                vc.hideMain();
            });
            break;
        case app::WQStatusConnecting:
            applyConnectButtonLook(QStringLiteral("helper_connecting"), true);
            setConnectButtonEnabled(false);
            break;
        case app::WQStatusReconnecting:
            applyConnectButtonLook(QStringLiteral("helper_reconnecting"), true);
            setConnectButtonEnabled(false);
            break;
        case app::WQStatusReconnectPending:
            isUserDisconnnect_ = true;  // the disconnect before the reconnect leaves the window
            break;
        case app::WQStatusFailed:
            // A failure brings the window forward whatever the disconnect flags say, and leaves
            // those flags as they are.
            showMessage(msg.isEmpty() ? QStringLiteral("login session失败, 或 helper 异常中断")
                                      : msg);
            applyConnectButtonLook(QStringLiteral("connect"), false);
            setConnectButtonEnabled(true);
            bootConnectSuccess_ = false;
            delegate_->showMainVC();
            break;
        // Disconnecting ends up here: the button keeps its last title and colours, and the task
        // below disables it.
        default:
            break;
    }

    // A reconnect counts as on, so the status item does not flicker to off during it;
    // Disconnecting already counts as off.
    const bool on = s == app::WQStatusConnected || s == app::WQStatusConnecting ||
                    s == app::WQStatusReconnecting;
    onMain([s, on](ViewController& vc) {
        // Read inside the task, so it is the helper's state at the time the task runs.
        const bool ready = vc.connectHelp_ && vc.connectHelp_->xpcStatus() == app::WQXPCStatusReady;
        vc.setConnectButtonEnabled(ready);
        vc.delegate_->setStatusItemEnabled(ready);
        if (isBusy(s)) {
            vc.setConnectButtonEnabled(false);
            vc.delegate_->setStatusItemEnabled(false);
        } else {
            vc.delegate_->setStatusItemEnabled(true);
        }
        vc.delegate_->updateStatusItem(on);
    });
}

void ViewController::helperWQXPCStatus(app::WQXPCStatus x) {
    const QString tip = Localizable::text(xpcTipKey(x));
    onMain([x, tip](ViewController& vc) {
        vc.setConnectButtonEnabled(x == app::WQXPCStatusReady);
        // A count of 1 or more keeps the button disabled even when the helper is ready.
        if (vc.autoConnectCount_ >= 1)
            vc.setConnectButtonEnabled(false);
        vc.showMessage(tip);
    });
}

void ViewController::connectResult(const QJsonObject&) {}

}  // namespace quorvane::ui
