// The Quorvane application: one copy per user, a tray status item and one window.
#include <QApplication>
#include <QMessageBox>

#include <memory>

#include "app_delegate.h"
#include "connnect_help_factory.h"
#include "linux_helper_installer.h"
#include "login_types.h"
#include "qt_scheduler.h"
#include "qv_window.h"
#include "reopen_channel.h"
#include "settings_user_defaults.h"
#include "single_instance.h"
#include "standard_services.h"
#include "view_controller.h"

using namespace quorvane;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    // Closing the window must not end the process, since the tray item stays in use.
    QApplication::setQuitOnLastWindowClosed(false);

    // The single-instance guard comes first: a second copy brings the running one forward and quits
    // before anything else starts.
    ui::SingleInstance instance(ui::SingleInstance::defaultRuntimeDirectory());
    const auto outcome = instance.deduplicateRunningInstances(
        QStringLiteral("Quorvane"), [](const QString& message, const QString& informative) {
            // The alert needs the QApplication above, and exec() holds this copy until the user
            // dismisses it.
            QMessageBox alert;
            alert.setText(message);
            alert.setInformativeText(informative);
            alert.exec();
        });
    if (outcome != ui::SingleInstance::Outcome::FirstCopy)
        return ui::SingleInstance::exitCode(outcome);

    app::configureStandardServices();
    // Set before the controller exists, because the sign-in screen asks helperInstalled() when it
    // places the focus.
    ui::setHelperInstalledCheck(
        [] { return app::LinuxHelperInstaller::standard().helperInstalled(); });
    auto scheduler = std::make_shared<app::QtScheduler>();
    auto defaults = app::SettingsUserDefaults::standard();

    ui::AppDelegate delegate(scheduler, defaults);
    delegate.setupApp();

    // The controller is given the addresses of window and delegate, so it is declared after both
    // and destroyed before them.
    ui::QVWindow window;
    ui::ViewController::Services services;
    services.scheduler = scheduler;
    services.defaults = defaults;
    // The factory holds its own shared references to scheduler and defaults, so it can be called
    // whenever the controller needs it.
    services.makeConnnectHelp = [scheduler, defaults](app::ConnnectHelpDelegate* d) {
        return app::makeConnnectHelp(d, scheduler, defaults);
    };
    ui::ViewController controller(&window, &delegate, std::move(services));
    delegate.setWindow(&window);
    // The reopen handler and the window are wired to the delegate before the screen is loaded and
    // shown. The socket path is copied into the request, which therefore does not refer to
    // instance.
    instance.setReopenHandler([&delegate] { delegate.showMainVC(); });
    delegate.setComeForwardRequest(
        [path = instance.reopenSocketPath()] { ui::postShowRequest(path); });
    controller.viewDidLoad();
    controller.viewWillAppear();
    delegate.showMainVC();
    return QApplication::exec();
}
