/*
 * Runs the topology script with "up" on construction and "down" on destruction, and also "down" at
 * once when "up" fails, to clear what was half made.
 */
#include "tunnel_topology.h"

#include "netns_sandbox.h"

namespace quorvane::test {

TunnelTopology::TunnelTopology(std::string prefix) : prefix_(std::move(prefix)) {
    up_ = runProgram({"/bin/bash", script(), "up", prefix_}, 30) == 0;
    if (!up_)
        down();
}

TunnelTopology::~TunnelTopology() {
    down();
}

std::string TunnelTopology::script() {
    return QUORVANE_TOPOLOGY_SCRIPT;
}

void TunnelTopology::down() {
    runProgram({"/bin/bash", script(), "down", prefix_}, 30);
}

}  // namespace quorvane::test
