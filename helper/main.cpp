// Entry point of com.yelto.Quorvane.Helper, the root daemon behind the local socket.
#include <unistd.h>
#include <csignal>

#include <asio.hpp>

#include "helper/asio_scheduler.h"
#include "helper/daemon_log.h"
#include "helper/helper_listener.h"
#include "helper/helper_settings.h"
#include "helper/helper_tool.h"
#include "helper/listen_socket.h"
#include "helper/null_network_setup.h"
#include "helper/peer_authorizer.h"
#include "helper/tunnel_session.h"

using namespace quorvane::helper;

namespace {

int obtainListenSocket(const HelperSettings& settings) {
    std::string error;
    int fd = takeActivatedSocket(error);
    if (fd >= 0)
        return fd;
    if (!error.empty()) {
        daemonLog(error);
        return -1;
    }
    fd = bindListenSocket(settings.socketPath, error);
    if (fd < 0)
        daemonLog("cannot listen on " + settings.socketPath + ": " + error);
    return fd;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const HelperSettings settings = helperSettingsFromEnvironment();
    const int listenFd = obtainListenSocket(settings);
    if (listenFd < 0)
        return 1;

    // Every object below lives until the process ends through _exit; none is ever destroyed.
    auto* scheduler = new AsioScheduler(4);
    auto* network = new NullNetworkSetup();
    auto* session = new NullTunnelSession();
    auto* tool = new HelperTool(*scheduler, *network, [](int status) { ::_exit(status); });
    tool->setSession(*session);
    network->cleanUpLeftovers();

    // systemctl stop (SIGTERM) and an interrupt take the network set-up down like stop does.
    auto* signals = new asio::signal_set(scheduler->context(), SIGTERM, SIGINT);
    signals->async_wait([tool](const std::error_code& error, int) {
        if (!error)
            tool->exitAfterCleanUp();
    });

    auto* listener =
        new HelperListener(scheduler->context(), listenFd,
                           *new ExecutablePeerAuthorizer(settings.authorizedClient), *tool);
    // run: serve until the process exits; nothing else runs on the main thread.
    listener->resume();
    for (;;)
        ::pause();
}
