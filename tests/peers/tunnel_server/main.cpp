// test_tunnel_server: a tunnel server for tests. Prints "ready" once it listens.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "server_loop.h"

namespace {

std::atomic<bool> g_stop{false};

// Storing the flag is all that is done here, since few operations are allowed inside a signal
// handler.
void request_stop(int) {
    g_stop.store(true);
}

void install_signal_handlers() {
    struct sigaction action {};
    // The flags stay zero, without SA_RESTART, so a blocking call cut short by the signal can
    // return EINTR instead of resuming.
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = tunnel_peer::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "test_tunnel_server: " << parsed.error << "\n" << tunnel_peer::usage_text();
        return 2;
    }
    std::string error;
    auto loop = tunnel_peer::ServerLoop::open(*parsed.options, error);
    if (!loop) {
        std::cerr << "test_tunnel_server: " << error << "\n";
        return 1;
    }
    install_signal_handlers();
    // std::endl flushes, so a parent reading a pipe sees the line at once; by then the stop
    // handlers are in place.
    std::cout << "ready" << std::endl;
    loop->run(g_stop);
    return 0;
}
