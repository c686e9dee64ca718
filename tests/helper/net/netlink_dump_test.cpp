// Dumps of the kernel's tables that the kernel marks interrupted (the table changed while it was
// read) are read again, and a partial answer is never used: the network seam runs over a channel
// that plays the kernel's part.
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

#include <arpa/inet.h>

#include <climits>
#include <deque>
#include <filesystem>

#include "fakes.h"
#include "helper/net/journaled_changes.h"
#include "helper/net/linux_net_system.h"
#include "helper/net/network_model.h"
#include "helper/net/route_protocol.h"

namespace quorvane::helper::net {
namespace {

// Both the channel's own port id and the id stamped on each reply, so a reader that compares the
// two accepts the replies.
constexpr unsigned kPort = 4242;

using Datagram = std::vector<char>;

// The kernel's side: each dump answers with the table it holds at that moment, two messages a
// datagram; the first `interrupted` dumps carry the interrupted mark from their second datagram
// on, as when the table changes midway. Every other request is acknowledged and recorded.
class ScriptedKernel {
 public:
    // Picked by the dump counter, clamped to the last entry: with three tables, dump 5 reads index
    // 2. A route dump with no table set throws from at().
    std::vector<std::vector<Route>> tables;  // the table of each dump in turn; the last repeats
    std::vector<std::string> links{"lo", "eth0", "utun9"};
    std::vector<std::string> addresses;  // IPv4 addresses, all on lo
    // Compared with dumps, which counts route, link and address dumps together, so one kind can
    // use up the interruptions meant for another.
    int interrupted = 0;
    int dumps = 0;
    // Types of the requests that were not dumps, in order of arrival; the tests read it to see
    // what would have been changed.
    std::vector<uint16_t> requests;

    // The returned function keeps a pointer to this object, so the kernel must outlive the system
    // built on it.
    rtnetlink::ChannelOpener opener();
    std::deque<Datagram> answer(const nlmsghdr* request);

 private:
    std::vector<Datagram> messagesOf(uint16_t type);
};

// Joins the code under test to the script without a socket: send() has the kernel answer at once
// and queues the datagrams, and receive() hands them out one a call. Channels of one kernel share
// its counters, but each has its own queue.
class ScriptedChannel : public rtnetlink::Channel {
 public:
    explicit ScriptedChannel(ScriptedKernel& kernel) : kernel_(kernel) {}
    int send(const void* bytes, size_t length) override {
        // One buffer may hold several requests; mnl_nlmsg_next lowers left as it steps, and the
        // loop stops when no whole message remains.
        int left = static_cast<int>(length);
        for (auto* header = static_cast<const nlmsghdr*>(bytes); mnl_nlmsg_ok(header, left);
             header = mnl_nlmsg_next(header, &left)) {
            for (auto& datagram : kernel_.answer(header)) {
                queue_.push_back(std::move(datagram));
            }
        }
        return 0;
    }
    ssize_t receive(void* buffer, size_t size) override {
        // Fails instead of blocking, so a reader that asks for too much breaks the test rather
        // than hanging it. A datagram too big for the buffer stays queued and is not cut short.
        if (queue_.empty() || queue_.front().size() > size) {
            return -EIO;  // the code under test waits for an answer that never comes
        }
        const Datagram datagram = std::move(queue_.front());
        queue_.pop_front();
        std::memcpy(buffer, datagram.data(), datagram.size());
        return static_cast<ssize_t>(datagram.size());
    }
    unsigned portId() const override { return kPort; }

 private:
    ScriptedKernel& kernel_;
    std::deque<Datagram> queue_;
};

rtnetlink::ChannelOpener ScriptedKernel::opener() {
    return [this] { return std::make_unique<ScriptedChannel>(*this); };
}

// Appends one message of the given type, payload made by fill.
void putMessage(Datagram& datagram, uint16_t type, const std::function<void(nlmsghdr*)>& fill) {
    // The libmnl put calls used here do not check for room, so a message made by fill must fit in
    // these 1024 bytes.
    std::vector<char> room(1024, 0);
    nlmsghdr* header = mnl_nlmsg_put_header(room.data());
    header->nlmsg_type = type;
    header->nlmsg_pid = kPort;
    fill(header);
    // The length is read after fill, because each put raises nlmsg_len. Rounding up to 4 bytes
    // lets the next message in the datagram start where mnl_nlmsg_next looks for it.
    datagram.insert(datagram.end(), room.begin(), room.begin() + NLMSG_ALIGN(header->nlmsg_len));
}

// Builds one message per table entry and leaves sequence number and flags to answer(). A type it
// does not know gives no messages, so that dump consists of the end mark alone.
std::vector<Datagram> ScriptedKernel::messagesOf(uint16_t type) {
    std::vector<Datagram> messages;
    if (type == RTM_GETROUTE) {
        const auto& table = tables.at(std::min<size_t>(dumps, tables.size() - 1));
        for (const auto& route : table) {
            Datagram message;
            putMessage(message, RTM_NEWROUTE, [&](nlmsghdr* header) {
                auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
                rtm->rtm_family = AF_INET;
                rtm->rtm_dst_len = route.prefix;
                rtm->rtm_table = RT_TABLE_MAIN;
                rtm->rtm_protocol = route.protocol;
                rtm->rtm_type = RTN_UNICAST;
                mnl_attr_put_u32(header, RTA_TABLE, RT_TABLE_MAIN);
                // Route holds host byte order and the attribute needs network order. A default
                // route carries the attribute as well, with address 0 and length 0.
                mnl_attr_put_u32(header, RTA_DST, htonl(route.destination));
                if (route.gateway != 0) {
                    mnl_attr_put_u32(header, RTA_GATEWAY, htonl(route.gateway));
                }
                // Matches route(), which makes its routes on lo. The index is that of the running
                // system's own loopback.
                mnl_attr_put_u32(header, RTA_OIF, if_nametoindex("lo"));
            });
            messages.push_back(std::move(message));
        }
    } else if (type == RTM_GETLINK) {
        for (size_t i = 0; i < links.size(); ++i) {
            Datagram message;
            putMessage(message, RTM_NEWLINK, [&](nlmsghdr* header) {
                auto* info =
                    static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
                // Interface indexes start at 1, so utun9, third in the default list, gets 3.
                info->ifi_index = static_cast<int>(i + 1);
                info->ifi_flags = IFF_UP;
                mnl_attr_put_strz(header, IFLA_IFNAME, links[i].c_str());
            });
            messages.push_back(std::move(message));
        }
    } else if (type == RTM_GETADDR) {
        for (const auto& address : addresses) {
            Datagram message;
            putMessage(message, RTM_NEWADDR, [&](nlmsghdr* header) {
                auto* info =
                    static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
                info->ifa_family = AF_INET;
                info->ifa_prefixlen = 24;
                info->ifa_index = if_nametoindex("lo");
                in_addr local{};
                inet_pton(AF_INET, address.c_str(), &local);
                // inet_pton already gives network order, so there is no htonl here as there is for
                // routes.
                mnl_attr_put_u32(header, IFA_LOCAL, local.s_addr);
            });
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

std::deque<Datagram> ScriptedKernel::answer(const nlmsghdr* request) {
    std::deque<Datagram> datagrams;
    // NLM_F_DUMP is made of two bits that change requests reuse, NLM_F_REPLACE and NLM_F_EXCL.
    // Testing for any overlap would take an addition with NLM_F_EXCL for a dump.
    if ((request->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP) {
        requests.push_back(request->nlmsg_type);
        datagrams.emplace_back();
        // The error field stays 0, which is how netlink writes an acknowledgement.
        putMessage(datagrams.back(), NLMSG_ERROR, [&](nlmsghdr* header) {
            header->nlmsg_seq = request->nlmsg_seq;
            auto* error =
                static_cast<nlmsgerr*>(mnl_nlmsg_put_extra_header(header, sizeof(nlmsgerr)));
            error->msg = *request;
        });
        return datagrams;
    }
    // Taken before dumps is raised, as is the table in messagesOf: with interrupted at 2, dumps 0
    // and 1 are marked and dump 2 is whole.
    const bool markIt = dumps < interrupted;
    auto messages = messagesOf(request->nlmsg_type);
    ++dumps;
    messages.emplace_back();
    putMessage(messages.back(), NLMSG_DONE,
               [](nlmsghdr* header) { mnl_nlmsg_put_extra_header(header, sizeof(int)); });
    // Three entries and the end mark make four messages: 0 and 1 go unmarked in the first
    // datagram, 2 and 3 marked in the second. A table of one entry fits in a single datagram and
    // so never carries the mark; a test of interruption needs at least two.
    for (size_t i = 0; i < messages.size(); ++i) {
        auto* header = reinterpret_cast<nlmsghdr*>(messages[i].data());
        header->nlmsg_seq = request->nlmsg_seq;
        header->nlmsg_flags = NLM_F_MULTI | (markIt && i >= 2 ? NLM_F_DUMP_INTR : 0);
        if (i % 2 == 0) {
            datagrams.emplace_back();
        }
        datagrams.back().insert(datagrams.back().end(), messages[i].begin(), messages[i].end());
    }
    return datagrams;
}

// routeFromItem takes no protocol, so it is set afterwards; kRouteProtocol is what makes a route
// the helper's own to the sweep.
Route route(const char* cidr, const char* gateway, uint8_t protocol) {
    auto made = *routeFromItem(cidr, gateway, "lo");
    made.protocol = protocol;
    return made;
}

// The route guard ends a process that is not the superuser's; these tests reach no kernel.
class ScriptedNetSystem : public LinuxNetSystem {
 public:
    using LinuxNetSystem::LinuxNetSystem;
    void requireRouteRights() override {}
};

TEST(NetlinkDump, InterruptedDumpsAreReadAgainAndOnlyAWholeAnswerIsUsed) {
    // The table grows and shrinks while it is read; each interrupted answer is partial.
    const std::vector<Route> first{route("10.1.0.0/16", "192.168.1.1", 4),
                                   route("10.2.0.0/16", "192.168.1.1", kRouteProtocol),
                                   route("10.3.0.0/16", "192.168.1.1", 4)};
    const std::vector<Route> second{route("10.4.0.0/16", "192.168.1.1", 4),
                                    route("10.5.0.0/16", "192.168.1.1", 4),
                                    route("10.6.0.0/16", "192.168.1.1", 4)};
    const std::vector<Route> whole{route("0.0.0.0/0", "192.168.1.1", 4),
                                   route("10.7.0.0/16", "192.168.1.1", kRouteProtocol),
                                   route("10.8.0.0/16", "", 2)};
    const struct {
        const char* what;
        int interrupted;
        int dumps;
    } cases[] = {
        {"none interrupted", 0, 1},
        {"the first two interrupted", 2, 3},
        {"all but the last attempt interrupted", rtnetlink::kDumpAttempts - 1,
         rtnetlink::kDumpAttempts},
    };
    for (const auto& c : cases) {
        ScriptedKernel kernel;
        kernel.tables = {first, second};
        // Cuts or extends the list to one table per interrupted dump: 0 leaves none, 2 leaves
        // first and second, and more repeats second. The whole table then lands at index
        // c.interrupted, the first unmarked dump.
        kernel.tables.resize(static_cast<size_t>(c.interrupted), second);
        kernel.tables.push_back(whole);
        kernel.interrupted = c.interrupted;
        ScriptedNetSystem system(kernel.opener());
        const auto routes = system.readRoutes();
        ASSERT_TRUE(routes) << c.what;
        EXPECT_EQ(*routes, whole) << c.what;
        EXPECT_EQ(kernel.dumps, c.dumps) << c.what;

        // The sweep deletes the helper's route of the whole answer, and nothing else.
        kernel.dumps = 0;
        testing::FakeDns dns;
        NetworkJournal journal("/nonexistent");
        JournaledChanges changes(system, dns, journal);
        // With dumps back at 0, the sweep's own reading of the table meets the same interruptions
        // again.
        const auto swept = changes.sweepTagged();
        EXPECT_EQ(swept.error, "") << c.what;
        ASSERT_EQ(swept.deleted.size(), 1u) << c.what;
        EXPECT_EQ(swept.deleted[0].route, whole[1]) << c.what;
        // The list covers the kernel's whole life, so this also shows that readRoutes sent nothing
        // but dumps.
        EXPECT_EQ(kernel.requests, (std::vector<uint16_t>{RTM_DELROUTE})) << c.what;
    }
}

TEST(NetlinkDump, ADumpInterruptedEveryTimeIsAFailureAndNothingIsActedOn) {
    ScriptedKernel kernel;
    // Every route is tagged, so a sweep that used even the first datagram would have something to
    // delete.
    kernel.tables = {{route("10.2.0.0/16", "192.168.1.1", kRouteProtocol),
                      route("10.3.0.0/16", "192.168.1.1", kRouteProtocol),
                      route("10.4.0.0/16", "192.168.1.1", kRouteProtocol)}};
    kernel.addresses = {"10.8.0.2", "192.168.1.20", "172.16.0.9"};
    kernel.interrupted = INT_MAX;
    ScriptedNetSystem system(kernel.opener());

    // Cleared so that the EINTR below must have been set by this call.
    errno = 0;
    EXPECT_FALSE(system.readRoutes());
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(kernel.dumps, rtnetlink::kDumpAttempts);
    // routes() has no way to report the failure and gives an empty list, where readRoutes() gives
    // no value.
    EXPECT_TRUE(system.routes().empty());
    EXPECT_FALSE(system.readLinks());
    EXPECT_TRUE(system.ipv4Addresses().empty());  // not the part each answer held

    testing::FakeDns dns;
    NetworkJournal journal("/nonexistent");
    JournaledChanges changes(system, dns, journal);
    const auto swept = changes.sweepTagged();
    EXPECT_EQ(swept.error, "route table not read: Interrupted system call");
    EXPECT_TRUE(swept.deleted.empty());
    EXPECT_TRUE(kernel.requests.empty());  // nothing deleted

    QVNetworkModel model(system, dns);
    ::testing::internal::CaptureStderr();
    // utun9 is in the kernel's list, yet the answer is no: an interrupted reading counts as a
    // failed one, and its reason goes to standard error.
    EXPECT_FALSE(model.findUtun("utun9"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed error: Interrupted system call\n");
}

TEST(NetlinkDump, LinksOfAnInterruptedDumpAreReadAgain) {
    ScriptedKernel kernel;
    // findUtun's retries use up both interruptions. The counter is not reset, so readLinks
    // afterwards gets a whole answer at its first try.
    kernel.interrupted = 2;
    ScriptedNetSystem system(kernel.opener());
    testing::FakeDns dns;
    EXPECT_TRUE(QVNetworkModel(system, dns).findUtun("utun9"));
    const auto links = system.readLinks();
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 3u);
    // The third link travels in the second datagram, so finding it shows that the answer was read
    // to its end.
    EXPECT_EQ((*links)[2].name, "utun9");
}

// Each interrupted answer hands on its first datagram before the mark is seen; only the whole
// answer's addresses are kept.
TEST(NetlinkDump, AddressesOfAnInterruptedDumpAreReadAgain) {
    ScriptedKernel kernel;
    kernel.addresses = {"10.8.0.2", "192.168.1.20", "172.16.0.9"};
    kernel.interrupted = 2;
    ScriptedNetSystem system(kernel.opener());
    const auto addresses = system.ipv4Addresses();
    EXPECT_EQ(kernel.dumps, 3);
    // Keeping the first datagram of each interrupted dump would give 2 + 2 + 3 = 7 entries instead
    // of 3.
    ASSERT_EQ(addresses.size(), 3u);
    for (size_t i = 0; i < addresses.size(); ++i) {
        in_addr expected{};
        inet_pton(AF_INET, kernel.addresses[i].c_str(), &expected);
        EXPECT_EQ(addresses[i].address, ntohl(expected.s_addr)) << i;
        EXPECT_EQ(addresses[i].interface, "lo") << i;
        EXPECT_EQ(addresses[i].prefix, 24) << i;
    }
}

}  // namespace
}  // namespace quorvane::helper::net
