// Entry point of com.yelto.Quorvane.Helper, the root daemon behind the local socket.
#include <unistd.h>
#include <csignal>

#include <asio.hpp>

#include "common/asio_scheduler.h"
#include "helper/core/client_registry.h"
#include "helper/core/helper_listener.h"
#include "helper/core/helper_lock.h"
#include "helper/core/helper_settings.h"
#include "helper/core/helper_tool.h"
#include "helper/core/listen_socket.h"
#include "helper/core/peer_authorizer.h"
#include "helper/core/stop_signals.h"
#include "helper/net/daemon_log.h"
#include "helper/net/dns_backend_choice.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/utun_network_setup.h"
#include "helper/session/tunnel_udp_socket.h"
#include "helper/session/udp_tunnel_session.h"
#include "helper/session/utun_session_network.h"
#include "kx_lib_help.h"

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
    StopSignals stopSignals;
    std::signal(SIGPIPE, SIG_IGN);
    const HelperSettings settings = helperSettingsFromEnvironment();
    // Before the socket or the network set-up is touched: a second helper leaves both alone.
    std::string lockError;
    if (takeHelperLock(settings.runtimeDir, lockError) < 0) {
        daemonLog(lockError);
        return 1;
    }
    const int listenFd = obtainListenSocket(settings);
    if (listenFd < 0)
        return 1;

    // Every object below lives until the process ends through _exit; none is ever destroyed.
    // Each is made before whatever uses it, so calls point one way: the client registry first
    // (the network set-up and the session report through it), the HelperTool last.
    auto* scheduler = new quorvane::AsioScheduler(4);
    auto* clients = new ClientRegistry();
    auto* system = new net::LinuxNetSystem();
    auto* dns = net::chooseDnsBackend().release();
    auto* network = new net::UtunNetworkSetup(*system, *dns, *clients, *scheduler,
                                              net::helperRuntimeDir(), net::helperStateDir());
    auto* sessionNetwork = new UtunSessionNetwork(*network);
    auto* sockets = new TunnelUdpSocketFactory(*scheduler, KXLibHelp::shared());
    auto* session =
        new UdpTunnelSession(*clients, *scheduler, *sessionNetwork, *sockets, KXLibHelp::shared());
    auto* tool = new HelperTool(*scheduler, *clients, *session, *network,
                                [](int status) { ::_exit(status); });
    network->cleanUpLeftovers();
    // systemctl stop (SIGTERM) and an interrupt take the network set-up down like stop does,
    // once what an earlier helper left has been cleaned up; one that came earlier acts now.
    stopSignals.arm(scheduler->context(), [tool] { tool->exitAfterCleanUp(); });

    auto* listener = new HelperListener(
        scheduler->context(), listenFd,
        *new ClientPeerAuthorizer(settings.authorizedClient, settings.authorizedUsers), *tool);
    // run: serve until the process exits; nothing else runs on the main thread.
    listener->resume();
    for (;;)
        ::pause();
}
