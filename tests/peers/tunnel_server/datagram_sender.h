// Sends a batch of datagrams, each to its own address, with as few sendmmsg() calls as the
// socket takes.
#pragma once

#include <vector>

#include "tunnel_server.h"

namespace tunnel_peer {

// Sends every datagram of batch on fd in order. A full send buffer is waited on, briefly, until it
// has room; a datagram the system refuses (too large, no route, a buffer still full after the
// wait) is lost, as on any UDP path, and the rest still go.
void send_datagrams(int fd, const std::vector<Outgoing>& batch);

}  // namespace tunnel_peer
