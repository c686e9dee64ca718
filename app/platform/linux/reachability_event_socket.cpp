#include "reachability_event_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cerrno>
#include <cstddef>

namespace quorvane::app {

namespace {

Q_LOGGING_CATEGORY(lcReachability, "quorvane.reachability")

// Keeps every message but a route event whose route is not a default route of the main table.
// The kernel sends each event in a packet of its own, so its header starts the packet; the filter
// loads half-words in network order, hence htons on the message types.
bool attachEventFilter(int fd) {
    constexpr unsigned kRoute = NLMSG_HDRLEN;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 5),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kRoute + offsetof(rtmsg, rtm_dst_len)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        // A table above 255 shows here as RT_TABLE_COMPAT, so this compare is exact for main.
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kRoute + offsetof(rtmsg, rtm_table)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RT_TABLE_MAIN, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),           // drop
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),  // keep
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

}  // namespace

ReachabilityEventSocket::ReachabilityEventSocket() {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        return;
    // Without the filter every route event wakes the monitor: the answer stays right, only dearer.
    if (!attachEventFilter(fd_))
        qCWarning(lcReachability) << "no socket filter on the route events, errno" << errno;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Addresses too: an address that goes takes the routes through it along, and the kernel
    // sends no event for those routes.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

ReachabilityEventSocket::~ReachabilityEventSocket() {
    if (fd_ >= 0)
        close(fd_);
}

bool ReachabilityEventSocket::drain() {
    bool arrived = false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0 || (n < 0 && errno == ENOBUFS))
            arrived = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return arrived;
    }
}

}  // namespace quorvane::app
