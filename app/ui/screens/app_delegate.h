// The application's shell: the language default, the tray status item with its menu, and showing
// and hiding the one window. The menu's connect and quit items run the block that the window's
// controller gives it. Without a system tray (a desktop without one, a bare X server) the window
// is the only way in: hiding it then minimises it instead, so it can always be found again.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "common/scheduler.h"
#include "main_thread_poster.h"
#include "user_defaults.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvane::ui {

// The argument of the menu block: the connect or disconnect item, or quit. Other values do
// nothing.
enum VPNAction : long {
    VPNActionSwitch = 1,
    VPNActionQuit = -1,
};

inline constexpr int ConnectMenuItemTag = 100;

class AppDelegate : public QObject {
    Q_OBJECT
 public:
    enum class ActivationPolicy { Regular, Accessory };
    using VPNBlock = std::function<void(long action)>;

    // trayAvailable: whether the desktop shows tray icons; by default asked of the system each
    // time it matters.
    AppDelegate(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<app::UserDefaults> defaults,
                std::function<bool()> trayAvailable = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The window that showMainVC and hiddenMainVC act on.
    void setWindow(QWidget* window);
    QWidget* window() const { return window_; }

    // Writes "YLStr" and builds the status item.
    void setupApp();
    // "YLStr": "zh-Hans" for a Chinese locale, else "en".
    static void writeLanguageDefault(app::UserDefaults& defaults);
    void setupStatusItem();

    // The status item's image and its connect item's title, for a tunnel that is on or off. Any
    // thread; the visible work runs on the main thread.
    void updateStatusItem(bool on);
    void showMainVC();
    void hiddenMainVC();
    void switchVPN();
    void quitVPN();

    void setVpnBlock(VPNBlock block) { vpnBlock_ = std::move(block); }

    // Bringing the application forward in three steps 0.1 seconds apart, each step scheduling
    // the next: step 1 asks the running copy to come forward (through the given request; none
    // set does nothing), step 2 makes this process a foreground application with its window
    // shown, step 3 raises and activates the window. Main thread.
    using ComeForwardRequest = std::function<void()>;
    void setComeForwardRequest(ComeForwardRequest request) { comeForward_ = std::move(request); }
    void transformStep1();
    void transformStep2();
    void transformStep3();
    static constexpr Scheduler::Duration kTransformStepDelay{100};

    // The status item and its state.
    QSystemTrayIcon* ylStatusItem() const { return ylStatusItem_; }
    QMenu* statusMenu() const { return menu_.get(); }
    QAction* connectMenuItem() const { return connectItem_; }
    QString statusItemImage() const { return imageName_; }
    bool statusItemEnabled() const { return statusItemEnabled_; }
    void setStatusItemEnabled(bool enabled);
    bool isVPNConnect() const { return isVPNConnect_; }
    ActivationPolicy activationPolicy() const { return policy_; }
    bool hasTray() const;

 private:
    void setStatusItemImage(const QString& name);
    void showWindow();   // un-minimised and shown
    void raiseWindow();  // raised and activated
    void statusItemActivated(int reason);

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<app::UserDefaults> defaults_;
    std::function<bool()> trayAvailable_;
    QPointer<QWidget> window_;
    VPNBlock vpnBlock_;
    ComeForwardRequest comeForward_;
    bool isVPNConnect_ = false;
    std::unique_ptr<QMenu> menu_;
    QAction* connectItem_ = nullptr;
    QSystemTrayIcon* ylStatusItem_ = nullptr;
    QString imageName_;
    bool statusItemEnabled_ = true;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    std::optional<Scheduler::Duration> lastShow_;
    MainThreadPoster poster_;  // queued work runs while this delegate lives
};

}  // namespace quorvane::ui
