/*
 * Builds a tray icon with its menu, and shows, raises, hides or minimises a window that is handed
 * in from outside. Presses on the connect and quit items end in one block that receives a number
 * for the action, so the tunnel is controlled elsewhere; updateStatusItem brings its state back as
 * an icon and a menu title. setupApp creates the menu and icon, and the methods that may run
 * before it test for them. The window may be unset or already destroyed, so each use of it tests
 * the pointer first.
 */
#include "app_delegate.h"

#include <QAction>
#include <QCursor>
#include <QLocale>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "image_resources.h"
#include "localizable.h"

namespace quorvane::ui {

using namespace std::chrono_literals;

// poster_ is built from the member scheduler_, because the parameter has been moved from by then.
// This relies on scheduler_ being declared before poster_.
AppDelegate::AppDelegate(std::shared_ptr<Scheduler> scheduler,
                         std::shared_ptr<app::UserDefaults> defaults,
                         std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent),
      scheduler_(std::move(scheduler)),
      defaults_(std::move(defaults)),
      trayAvailable_(std::move(trayAvailable)),
      poster_(scheduler_, this) {}

AppDelegate::~AppDelegate() {
    // The icon has no parent, so it is deleted by hand. It goes before menu_, which it uses as its
    // context menu without owning it.
    delete ylStatusItem_;
}

void AppDelegate::setWindow(QWidget* window) {
    window_ = window;
}

bool AppDelegate::hasTray() const {
    return trayAvailable_ ? trayAvailable_() : QSystemTrayIcon::isSystemTrayAvailable();
}

void AppDelegate::writeLanguageDefault(app::UserDefaults& defaults) {
    // Only the language counts, so a Traditional Chinese locale also gets "zh-Hans".
    const bool chinese = QLocale::system().language() == QLocale::Chinese;
    defaults.setValue(QStringLiteral("YLStr"),
                      chinese ? QStringLiteral("zh-Hans") : QStringLiteral("en"));
}

void AppDelegate::setupApp() {
    writeLanguageDefault(*defaults_);
    setupStatusItem();
}

void AppDelegate::setupStatusItem() {
    // A second call keeps the first menu and icon; building again would leave the old icon without
    // an owner.
    if (menu_)
        return;
    menu_ = std::make_unique<QMenu>(QStringLiteral("Quorvane"));
    menu_->setObjectName(QStringLiteral("statusMenu"));
    connectItem_ = menu_->addAction(Localizable::text(QStringLiteral("connect")));
    connectItem_->setObjectName(QStringLiteral("connectMenuItem"));
    connectItem_->setData(ConnectMenuItemTag);
    connect(connectItem_, &QAction::triggered, this, &AppDelegate::switchVPN);
    menu_->addSeparator();
    QAction* details = menu_->addAction(Localizable::text(QStringLiteral("connect_detail")));
    details->setObjectName(QStringLiteral("detailMenuItem"));
    connect(details, &QAction::triggered, this, &AppDelegate::showMainVC);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(Localizable::text(QStringLiteral("quit")));
    quit->setObjectName(QStringLiteral("quitMenuItem"));
    connect(quit, &QAction::triggered, this, &AppDelegate::quitVPN);

    ylStatusItem_ = new QSystemTrayIcon();
    ylStatusItem_->setToolTip(QStringLiteral("Quorvane"));
    ylStatusItem_->setContextMenu(menu_.get());
    connect(ylStatusItem_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { statusItemActivated(reason); });
    setStatusItemImage(QStringLiteral("yelto_off"));
    ylStatusItem_->show();
}

// A click on the icon opens the menu, as the context-menu click does.
void AppDelegate::statusItemActivated(int reason) {
    if (reason == QSystemTrayIcon::Trigger && menu_ && statusItemEnabled_)
        menu_->popup(QCursor::pos());
}

void AppDelegate::setStatusItemImage(const QString& name) {
    // The name is kept even when there is no icon yet, so statusItemImage still answers with the
    // last one asked for.
    imageName_ = name;
    if (ylStatusItem_)
        ylStatusItem_->setIcon(ImageResources::icon(name));
}

void AppDelegate::setStatusItemEnabled(bool enabled) {
    statusItemEnabled_ = enabled;
    if (menu_)
        menu_->setEnabled(enabled);
}

void AppDelegate::updateStatusItem(bool on) {
    // The flag changes before the call returns, while the icon and title follow when the posted
    // work runs.
    isVPNConnect_ = on;
    poster_.post([this, on] {
        setStatusItemImage(on ? QStringLiteral("yelto_on") : QStringLiteral("yelto_off"));
        if (connectItem_) {
            connectItem_->setText(Localizable::text(on ? QStringLiteral("helper_disconnect")
                                                       : QStringLiteral("connect")));
        }
    });
}

void AppDelegate::showMainVC() {
    const auto now = scheduler_->now();
    // Only a call that gets through moves the mark. With calls at 0, 600 and 1100 ms, the second
    // is dropped and the third shows the window, being 1100 ms after the first.
    if (lastShow_ && now - *lastShow_ <= 1000ms)
        return;
    showWindow();
    raiseWindow();
    policy_ = ActivationPolicy::Regular;
    lastShow_ = now;
}

void AppDelegate::transformStep1() {
    if (comeForward_)
        comeForward_();
    poster_.postAfter(kTransformStepDelay, [this] { transformStep2(); });
}

void AppDelegate::transformStep2() {
    policy_ = ActivationPolicy::Regular;
    showWindow();
    poster_.postAfter(kTransformStepDelay, [this] { transformStep3(); });
}

void AppDelegate::transformStep3() {
    raiseWindow();
}

void AppDelegate::showWindow() {
    if (window_) {
        // Only the minimised bit is cleared, so a maximised window comes back maximised.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
    }
}

void AppDelegate::raiseWindow() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
    }
}

void AppDelegate::hiddenMainVC() {
    if (window_) {
        if (hasTray())
            window_->hide();
        else
            window_->showMinimized();
    }
    // The policy changes whether the window was hidden, minimised or not there at all.
    policy_ = ActivationPolicy::Accessory;
}

void AppDelegate::switchVPN() {
    if (vpnBlock_)
        vpnBlock_(VPNActionSwitch);
}

void AppDelegate::quitVPN() {
    if (vpnBlock_)
        vpnBlock_(VPNActionQuit);
}

}  // namespace quorvane::ui
