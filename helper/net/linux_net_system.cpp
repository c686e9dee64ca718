/*
 * Reads and changes the kernel's links, IPv4 addresses and main-table routes over rtnetlink, with
 * a few answers taken from /proc and /sys. Requests are built by small helpers that fill the
 * message, and dumps go through callbacks that collect into a result, which a reset callback
 * empties when an attempt has to start over. Single changes answer 0 or a negative errno, the
 * configuring methods turn that into text, and the read methods return null with errno set. Values
 * are in host byte order on this side and are converted as they enter or leave a message.
 */
#include "helper/net/linux_net_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "helper/net/route_root_check.h"
#include "helper/net/rtnetlink.h"

namespace quorvane::helper::net {

namespace {

// Zero is never a real index, so it stands both for an empty name and for an interface that does
// not exist. Callers that must tell the two apart also test the name.
int interfaceIndex(const std::string& name) {
    return name.empty() ? 0 : static_cast<int>(if_nametoindex(name.c_str()));
}

// The interface may vanish between a dump and this lookup; its name is then empty.
std::string interfaceName(int index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(static_cast<unsigned>(index), name) != nullptr ? name : "";
}

int setLink(const rtnetlink::ChannelOpener& open, const std::string& name, unsigned mtu, bool up) {
    const int index = interfaceIndex(name);
    if (index == 0) {
        return -ENODEV;
    }
    // RTM_NEWLINK without a create flag changes the link that has this index and makes no new one.
    return rtnetlink::request(open, RTM_NEWLINK, 0, [&](nlmsghdr* header) {
        auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = index;
        // ifi_change is the mask of flags to touch, so the link's other flags stay as they are
        // whether it goes up or down.
        info->ifi_change = IFF_UP;
        info->ifi_flags = up ? IFF_UP : 0;
        // An mtu of 0 sends no attribute and leaves the link's MTU alone, as setLinkDown needs.
        if (mtu != 0) {
            mnl_attr_put_u32(header, IFLA_MTU, mtu);
        }
    });
}

int addAddress(const rtnetlink::ChannelOpener& open, int index, const InterfaceAddress& address) {
    return rtnetlink::request(
        open, RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, [&](nlmsghdr* header) {
            auto* message =
                static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
            message->ifa_family = AF_INET;
            message->ifa_prefixlen = address.prefix;
            message->ifa_index = static_cast<unsigned>(index);
            message->ifa_scope = RT_SCOPE_UNIVERSE;
            mnl_attr_put_u32(header, IFA_LOCAL, htonl(address.local));
            // On a point-to-point link IFA_LOCAL is the own end and IFA_ADDRESS the far end.
            // Without a peer both carry the own address, which is how the kernel describes an
            // ordinary one.
            mnl_attr_put_u32(header, IFA_ADDRESS,
                             htonl(address.peer != 0 ? address.peer : address.local));
        });
}

// IPv6 off on the link; a kernel without IPv6 has nothing to turn off, and a read-only
// /proc/sys (a container, a sandboxed service) leaves the link as the system set it. Neither is a
// failure: the tunnel carries no IPv6 and routes none, so the link's own IPv6 reaches nothing.
std::string disableIpv6(const std::string& name) {
    const std::string path = "/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == EROFS ? ""
                                                 : rtnetlink::errorText("disable_ipv6", -errno);
    }
    const bool written = ::write(fd, "1", 1) == 1;
    // Saved before close, which may overwrite errno.
    const int saved = errno;
    ::close(fd);
    return written ? "" : rtnetlink::errorText("disable_ipv6", -saved);
}

// Joins failures into one line: "a" and then "b" give "a; b", and an empty error adds nothing, not
// even a separator.
void appendError(std::string& text, const std::string& error) {
    if (error.empty()) {
        return;
    }
    if (!text.empty()) {
        text += "; ";
    }
    text += error;
}

// Serves adding and deleting, so both describe a route in the same way. For a deletion, fields
// left out match anything, which makes the omissions below matter.
void putRoute(nlmsghdr* header, const Route& route, int index, bool forDelete) {
    auto* message = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    message->rtm_family = AF_INET;
    message->rtm_dst_len = route.prefix;
    message->rtm_table = RT_TABLE_MAIN;
    // When deleting, the kernel compares a non-zero protocol too, so another program's route to
    // the same destination is not taken in its place.
    message->rtm_protocol = route.protocol;
    // RT_SCOPE_NOWHERE lets a deletion match a route of any scope. When adding, a route through a
    // gateway has universe scope, and one without a gateway reaches its destinations directly on
    // the link.
    message->rtm_scope = forDelete            ? RT_SCOPE_NOWHERE
                         : route.gateway != 0 ? RT_SCOPE_UNIVERSE
                                              : RT_SCOPE_LINK;
    message->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(header, RTA_DST, htonl(route.destination));
    if (route.gateway != 0) {
        mnl_attr_put_u32(header, RTA_GATEWAY, htonl(route.gateway));
    }
    // Index 0 means that no interface is named: an addition leaves the choice to the kernel, a
    // deletion matches whichever interface the route uses.
    if (index != 0) {
        mnl_attr_put_u32(header, RTA_OIF, static_cast<uint32_t>(index));
    }
}

// The pointers lead into the message being parsed and hold only during that message's callback.
// Null means the attribute was absent.
struct RouteAttributes {
    const nlattr* table = nullptr;
    const nlattr* destination = nullptr;
    const nlattr* gateway = nullptr;
    const nlattr* oif = nullptr;
};

int onRouteAttribute(const nlattr* attribute, void* data) {
    auto* found = static_cast<RouteAttributes*>(data);
    const auto type = mnl_attr_get_type(attribute);
    const bool isU32 = mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0;
    // An attribute too short for a 32-bit value is passed over instead of ending the parse, so the
    // ones after it are still seen.
    if (!isU32) {
        return MNL_CB_OK;
    }
    if (type == RTA_TABLE) {
        found->table = attribute;
    } else if (type == RTA_DST) {
        found->destination = attribute;
    } else if (type == RTA_GATEWAY) {
        found->gateway = attribute;
    } else if (type == RTA_OIF) {
        found->oif = attribute;
    }
    return MNL_CB_OK;
}

int onLinkAttribute(const nlattr* attribute, void* data) {
    // The check for a terminating zero comes first because the value is then read as a C string.
    if (mnl_attr_get_type(attribute) == IFLA_IFNAME &&
        mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0) {
        *static_cast<std::string*>(data) = mnl_attr_get_str(attribute);
    }
    return MNL_CB_OK;
}

// Unlike RouteAttributes this holds copies of the values, with an empty optional for an attribute
// that was not sent.
struct AddressAttributes {
    std::optional<uint32_t> local;  // network byte order
    std::optional<uint32_t> address;
};

int onAddressAttribute(const nlattr* attribute, void* data) {
    auto* attributes = static_cast<AddressAttributes*>(data);
    const auto type = mnl_attr_get_type(attribute);
    if ((type == IFA_LOCAL || type == IFA_ADDRESS) &&
        mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) {
        (type == IFA_LOCAL ? attributes->local : attributes->address) = mnl_attr_get_u32(attribute);
    }
    return MNL_CB_OK;
}

// Calls each for every IPv4 address message of a dump of the kernel's addresses, and reset
// after an attempt that failed (rtnetlink::dump). 0 or -errno.
int dumpIpv4Addresses(const rtnetlink::ChannelOpener& open,
                      const std::function<void(const nlmsghdr*, const ifaddrmsg*)>& each,
                      const std::function<void()>& reset) {
    return rtnetlink::dump(
        open, RTM_GETADDR,
        [](nlmsghdr* header) {
            auto* message =
                static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
            message->ifa_family = AF_INET;
        },
        [&](const nlmsghdr* header) {
            const auto* message = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(header));
            // The request asks for IPv4, and the family is checked again on each answer so that
            // the callback sees nothing else.
            if (message->ifa_family == AF_INET) {
                each(header, message);
            }
        },
        reset);
}

}  // namespace

LinuxNetSystem::LinuxNetSystem(rtnetlink::ChannelOpener open) : open_(std::move(open)) {}

std::shared_ptr<UtunDevice> LinuxNetSystem::openTun(int unit, int* error) {
    return UtunDevice::open(unit, error);
}

std::string LinuxNetSystem::configureInterface(const std::string& name,
                                               const InterfaceAddress& address) {
    std::string failures;
    const int index = interfaceIndex(name);
    // Without the interface no step can work, so this is the one failure that ends the method
    // early. After it, each step runs even if the one before failed, and the failures are joined.
    if (index == 0) {
        return rtnetlink::errorText(name.c_str(), -ENODEV);
    }
    // IPv6 goes off before the link comes up, since coming up is when the kernel gives an
    // interface its link-local address.
    appendError(failures, disableIpv6(name));
    appendError(failures, rtnetlink::errorText("address", addAddress(open_, index, address)));
    // Comes last, so the link has its address by the time it is up. The same request sets the MTU.
    appendError(failures, rtnetlink::errorText("link", setLink(open_, name, address.mtu, true)));
    return failures;
}

std::string LinuxNetSystem::setLinkDown(const std::string& name) {
    return rtnetlink::errorText("link", setLink(open_, name, 0, false));
}

std::vector<LinkInfo> LinuxNetSystem::links() {
    // A failed read looks the same as a system without links; a caller that must know the
    // difference uses readLinks.
    return readLinks().value_or(std::vector<LinkInfo>{});
}

// Takes two dumps, links first and then addresses, and joins them by interface index to fill in
// hasIpv4.
std::optional<std::vector<LinkInfo>> LinuxNetSystem::readLinks() {
    std::vector<LinkInfo> result;
    std::map<int, size_t> byIndex;
    int error = rtnetlink::dump(
        open_, RTM_GETLINK,
        [](nlmsghdr* header) {
            auto* info =
                static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
            info->ifi_family = AF_UNSPEC;
        },
        [&](const nlmsghdr* header) {
            const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(header));
            LinkInfo link;
            link.up = (info->ifi_flags & IFF_UP) != 0;
            mnl_attr_parse(header, sizeof(ifinfomsg), onLinkAttribute, &link.name);
            // Maps the kernel's index to the position in result, as indexes may have gaps: links 1
            // and 5 land at positions 0 and 1.
            byIndex[info->ifi_index] = result.size();
            result.push_back(link);
        },
        [&] {
            result.clear();
            byIndex.clear();
        });
    if (error == 0) {
        error = dumpIpv4Addresses(
            open_,
            [&](const nlmsghdr*, const ifaddrmsg* message) {
                const auto found = byIndex.find(static_cast<int>(message->ifa_index));
                // A link that appeared after the first dump has no position here, and its address
                // is passed over.
                if (found != byIndex.end()) {
                    result[found->second].hasIpv4 = true;
                }
            },
            [&] {
                // Only the flags are reset: the links come from the first dump, which has already
                // succeeded and is not repeated.
                for (auto& link : result) {
                    link.hasIpv4 = false;
                }
            });
    }
    if (error < 0) {
        // The error travels in errno because the return value can only say that there is no list.
        errno = -error;
        return std::nullopt;
    }
    return result;
}

std::vector<LinkAddress> LinuxNetSystem::ipv4Addresses() {
    std::vector<LinkAddress> result;
    dumpIpv4Addresses(
        open_,
        [&](const nlmsghdr* header, const ifaddrmsg* message) {
            AddressAttributes attributes;
            mnl_attr_parse(header, sizeof(ifaddrmsg), onAddressAttribute, &attributes);
            // IFA_LOCAL is preferred because on a point-to-point link IFA_ADDRESS is the peer's
            // address. IFA_ADDRESS serves when no local one was sent.
            const auto address = attributes.local ? attributes.local : attributes.address;
            if (address) {
                result.push_back({interfaceName(static_cast<int>(message->ifa_index)),
                                  ntohl(*address), message->ifa_prefixlen});
            }
        },
        [&] { result.clear(); });
    return result;
}

bool LinuxNetSystem::isWireless(const std::string& name) {
    // The name becomes a part of a path, so one with a slash, or "." or "..", would lead to
    // something other than an interface's own directory.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return false;
    }
    // Drivers show themselves as wireless by either entry, so one of the two is enough.
    return ::access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0 ||
           ::access(("/sys/class/net/" + name + "/phy80211").c_str(), F_OK) == 0;
}

// The route methods below do not call this themselves; JournaledChanges calls it before it uses
// them.
void LinuxNetSystem::requireRouteRights() {
    requireRootForRoutes();
}

int LinuxNetSystem::addRoute(const Route& route) {
    const int index = interfaceIndex(route.interface);
    // A named interface that does not exist must fail here: sent with index 0, the route would
    // name no interface and could end up on another one.
    if (!route.interface.empty() && index == 0) {
        return -ENODEV;
    }
    // NLM_F_EXCL makes the kernel answer -EEXIST for a route that is already there instead of
    // accepting it, and JournaledChanges relies on that to tell its own routes from earlier ones.
    return rtnetlink::request(open_, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL,
                              [&](nlmsghdr* header) { putRoute(header, route, index, false); });
}

int LinuxNetSystem::deleteRoute(const Route& route) {
    const int index = interfaceIndex(route.interface);
    if (!route.interface.empty() && index == 0) {
        // The interface is gone, and its routes with it; name none so the kernel still finds
        // a route that moved (matched on destination, gateway and protocol).
        return rtnetlink::request(open_, RTM_DELROUTE, 0,
                                  [&](nlmsghdr* header) { putRoute(header, route, 0, true); });
    }
    return rtnetlink::request(open_, RTM_DELROUTE, 0,
                              [&](nlmsghdr* header) { putRoute(header, route, index, true); });
}

namespace {

// The output interface's index of each route: 0 when it names none, -1 when the interface
// it names does not exist (looked up once per name).
std::vector<int> routeIndexes(const std::vector<Route>& routes) {
    // A batch often shares one interface, so a thousand routes through it cost a single lookup.
    std::map<std::string, int> known;
    std::vector<int> indexes;
    indexes.reserve(routes.size());
    for (const auto& route : routes) {
        auto found = known.find(route.interface);
        if (found == known.end()) {
            const int index = interfaceIndex(route.interface);
            // Only a non-empty name without an index becomes -1. That keeps a missing interface
            // apart from a route that names none, which addRoutes must refuse and send
            // respectively.
            found =
                known.emplace(route.interface, route.interface.empty() || index != 0 ? index : -1)
                    .first;
        }
        indexes.push_back(found->second);
    }
    return indexes;
}

}  // namespace

std::vector<int> LinuxNetSystem::addRoutes(const std::vector<Route>& routes) {
    const auto indexes = routeIndexes(routes);
    std::vector<Route> sendable;
    std::vector<size_t> positions;
    // Starts every route at -ENODEV, so those never sent already have their answer. With indexes
    // 4, -1, 4 the positions are 0 and 2; answers 0 and -EEXIST then give 0, -ENODEV, -EEXIST.
    std::vector<int> results(routes.size(), -ENODEV);
    for (size_t i = 0; i < routes.size(); ++i) {
        if (indexes[i] >= 0) {
            sendable.push_back(routes[i]);
            positions.push_back(i);
        }
    }
    const auto answers =
        rtnetlink::requestMany(open_, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, sendable.size(),
                               [&](size_t i, nlmsghdr* header) {
                                   // i counts the sendable routes, while indexes follows the
                                   // caller's list, hence the detour through positions.
                                   putRoute(header, sendable[i], indexes[positions[i]], false);
                               });
    for (size_t i = 0; i < answers.size(); ++i) {
        results[positions[i]] = answers[i];
    }
    return results;
}

std::vector<int> LinuxNetSystem::deleteRoutes(const std::vector<Route>& routes) {
    const auto indexes = routeIndexes(routes);
    // A gone interface took its routes with it; name none so that a route that moved is found.
    return rtnetlink::requestMany(open_, RTM_DELROUTE, 0, routes.size(),
                                  [&](size_t i, nlmsghdr* header) {
                                      // Turns the -1 of a missing interface into 0. No route is
                                      // held back, so answers line up with routes directly.
                                      putRoute(header, routes[i], std::max(indexes[i], 0), true);
                                  });
}

std::vector<Route> LinuxNetSystem::routes() {
    // Empty also when the read failed, so an empty list does not prove an empty table.
    return readRoutes().value_or(std::vector<Route>{});
}

std::optional<std::vector<Route>> LinuxNetSystem::readRoutes() {
    std::vector<Route> result;
    const int error = rtnetlink::dump(
        open_, RTM_GETROUTE,
        [](nlmsghdr* header) {
            auto* message = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
            message->rtm_family = AF_INET;
        },
        [&](const nlmsghdr* header) {
            const auto* message = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(header));
            RouteAttributes found;
            mnl_attr_parse(header, sizeof(rtmsg), onRouteAttribute, &found);
            // The header's table field has only eight bits, so the attribute, which holds the full
            // number, takes precedence when it is there.
            const uint32_t table =
                found.table != nullptr ? mnl_attr_get_u32(found.table) : message->rtm_table;
            // The request names no table, so routes of other tables, and types such as local or
            // broadcast, can come back and are dropped here.
            if (message->rtm_family != AF_INET || table != RT_TABLE_MAIN ||
                message->rtm_type != RTN_UNICAST) {
                return;
            }
            Route route;
            route.prefix = message->rtm_dst_len;
            route.protocol = message->rtm_protocol;
            // A default route carries no destination attribute; its prefix length of 0 comes from
            // the header and the destination keeps its initial value.
            if (found.destination != nullptr) {
                route.destination = ntohl(mnl_attr_get_u32(found.destination));
            }
            if (found.gateway != nullptr) {
                route.gateway = ntohl(mnl_attr_get_u32(found.gateway));
            }
            if (found.oif != nullptr) {
                route.interface = interfaceName(static_cast<int>(mnl_attr_get_u32(found.oif)));
            }
            result.push_back(route);
        },
        [&] { result.clear(); });
    if (error < 0) {
        // sweepTagged builds its message from this errno.
        errno = -error;
        return std::nullopt;
    }
    return result;
}

void LinuxNetSystem::sleepSeconds(int seconds) {
    // Blocks the calling thread; a count of zero or less does not wait.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace quorvane::helper::net
