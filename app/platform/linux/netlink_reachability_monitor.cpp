/*
 * Works out reachability by joining two kernel dumps, links and IPv4 routes, on the interface
 * index, and tells the handler when the result changes. After start, a readable event socket leads
 * through onEvents to update, which reads again and compares with last_. The dumps use a
 * short-lived socket of their own, so events never mix with their answers.
 */
#include "netlink_reachability_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quorvane::app {

namespace {

struct Link {
    bool up = false;
    std::string name;
};

// Sends one dump request and hands every answer message to visit; false on a socket error.
template <typename Visit>
bool dump(int fd, uint16_t type, unsigned char family, Visit visit) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    // 16 bytes of header and 1 of body make 17, without the padding at the end of the struct.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = family;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return false;
    std::vector<char> buffer(32768);
    for (;;) {
        // One dump may span several datagrams, each holding many messages, so reading goes on
        // until NLMSG_DONE.
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        int length = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            visit(header);
        }
        // An empty read skips the loop above; without this check the outer loop would just read
        // again.
        if (n == 0)
            return false;
    }
}

std::map<int, Link> readLinks(int fd) {
    std::map<int, Link> links;
    dump(fd, RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* header) {
        if (header->nlmsg_type != RTM_NEWLINK)
            return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(header));
        Link link;
        link.up = (info->ifi_flags & IFF_UP) != 0;
        int attributesLength = static_cast<int>(IFLA_PAYLOAD(header));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, attributesLength);
             a = RTA_NEXT(a, attributesLength)) {
            if (a->rta_type == IFLA_IFNAME)
                link.name.assign(static_cast<const char*>(RTA_DATA(a)),
                                 strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
        }
        links[info->ifi_index] = link;
    });
    return links;
}

// The interfaces a route attribute names: the one of RTA_OIF, or every next hop's of a multipath
// route's RTA_MULTIPATH.
void addRouteInterfaces(const rtattr* attribute, std::vector<int>& interfaces) {
    if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
        int index = 0;
        std::memcpy(&index, RTA_DATA(attribute), sizeof index);
        interfaces.push_back(index);
        return;
    }
    if (attribute->rta_type != RTA_MULTIPATH)
        return;
    // RTNH_NEXT does not lower length, so the loop does, while hop still points at the entry just
    // used. Two hops of 16 bytes (8 of struct, 8 of an IPv4 gateway attribute) take it from 32 to
    // 16 to 0. The size is tested before RTNH_OK, which reads rtnh_len.
    int length = static_cast<int>(RTA_PAYLOAD(attribute));
    for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
         length >= static_cast<int>(sizeof(rtnexthop)) && RTNH_OK(hop, length);
         length -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop))
        interfaces.push_back(hop->rtnh_ifindex);
}

std::vector<int> defaultRouteInterfaces(int fd) {
    std::vector<int> interfaces;
    dump(fd, RTM_GETROUTE, AF_INET, [&](nlmsghdr* header) {
        if (header->nlmsg_type != RTM_NEWROUTE)
            return;
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
        // Prefix length 0 marks a default route; the type check leaves out unreachable and
        // blackhole ones.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
            return;
        // The header's one byte cannot hold a table number above 255; RTA_TABLE carries the whole
        // number.
        uint32_t table = route->rtm_table;
        int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength);
             a = RTA_NEXT(a, attributesLength)) {
            if (a->rta_type == RTA_TABLE)
                std::memcpy(&table, RTA_DATA(a), sizeof table);
        }
        if (table != RT_TABLE_MAIN)
            return;
        // A second pass, because the table must be known before any hop counts, wherever RTA_TABLE
        // stands among the attributes. The first pass used up the length, so it is computed again.
        attributesLength = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength);
             a = RTA_NEXT(a, attributesLength))
            addRouteInterfaces(a, interfaces);
    });
    return interfaces;
}

}  // namespace

NetworkReachability NetlinkReachabilityMonitor::currentReachability() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return NetworkReachability::NotDetermined;
    const auto links = readLinks(fd);
    const auto interfaces = defaultRouteInterfaces(fd);
    close(fd);
    for (const int index : interfaces) {
        const auto it = links.find(index);
        // The two dumps are not one snapshot: an interface made after the first is missing from
        // links and is passed over.
        if (it == links.end() || !it->second.up)
            continue;
        if (it->second.name.rfind("utun", 0) == 0)
            continue;  // the tunnel itself
        // One good hop is enough, and its kind is not looked at: a wired interface gives this
        // value too.
        return NetworkReachability::ReachableViaWiFi;
    }
    return NetworkReachability::NotReachable;
}

NetlinkReachabilityMonitor::NetlinkReachabilityMonitor(Reader read) : read_(std::move(read)) {}

void NetlinkReachabilityMonitor::start(Handler handler) {
    handler_ = std::move(handler);
    // On a second start the old notifier must go before emplace closes the descriptor it watches.
    notifier_.reset();
    events_.emplace();
    if (events_->valid()) {
        notifier_ = std::make_unique<QSocketNotifier>(events_->fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { onEvents(); });
    }
    // Forgotten so that update reports even an answer equal to the one before this start.
    last_.reset();
    update();
}

void NetlinkReachabilityMonitor::onEvents() {
    // The events only say that something changed; the answer comes from a fresh dump.
    if (events_->drain())
        update();
}

void NetlinkReachabilityMonitor::update() {
    const NetworkReachability now = read_();
    if (last_ && *last_ == now)
        return;
    last_ = now;
    if (handler_)
        handler_(now);
}

}  // namespace quorvane::app
