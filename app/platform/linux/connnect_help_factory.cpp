// The controller with the real services.
#include <quorvane/build_config.h>

#include "connnect_help_factory.h"

#include "linux_helper_installer.h"
#include "logind_wake_signal.h"
#include "netlink_reachability_monitor.h"
#include "pvapi_connect_account.h"
#include "socket_helper_link.h"

namespace quorvane::app {

// The seams are filled here and then moved as one into the controller, so this function keeps no
// handle on the services it creates.
std::unique_ptr<ConnnectHelp> makeConnnectHelp(ConnnectHelpDelegate* delegate,
                                               std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<UserDefaults> defaults) {
    ConnnectHelpSeams seams;
    seams.scheduler = std::move(scheduler);
    seams.link = std::make_unique<SocketHelperLink>(QStringLiteral(QUORVANE_HELPER_SOCKET_PATH));
    // standard() builds the installer's path from the application's directory, so a
    // QCoreApplication must exist before this factory is called.
    seams.installer = std::make_unique<LinuxHelperInstaller>(LinuxHelperInstaller::standard());
    seams.reachability = std::make_unique<NetlinkReachabilityMonitor>();
    seams.wake = std::make_unique<LogindWakeSignal>();
    seams.account = std::make_shared<PVAPIConnectAccount>();
    seams.defaults = std::move(defaults);
    seams.versionShort = QStringLiteral(QUORVANE_VERSION_SHORT);
    seams.versionBuild = QStringLiteral(QUORVANE_VERSION_BUILD);
    auto help = std::make_unique<ConnnectHelp>(delegate, std::move(seams));
    // Runs only once the constructor has received every seam; the caller gets the controller
    // already started.
    help->start();
    return help;
}

}  // namespace quorvane::app
