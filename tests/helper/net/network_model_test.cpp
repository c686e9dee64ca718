/*
 * Checks, without a real network, how QVNetworkModel picks the physical default gateway from a
 * faked link list and route table, and how a UtunDevice wakes a polling reader. The first test
 * changes the table under one model and asks again, so the answer must follow the current table.
 * The second builds the device on two eventfds, which are unreadable until something is written to
 * them.
 */
#include "helper/net/network_model.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "fakes.h"
#include "helper/net/route_changes.h"

namespace quorvane::helper::net {
namespace {

using testing::FakeDns;
using testing::FakeNetSystem;

Route defaultVia(const char* gateway, const char* interface) {
    return *routeFromItem("0.0.0.0/0", gateway, interface);
}

TEST(NetworkModel, PhysicalGatewayPassesOverTheTunnelAndDownLinks) {
    FakeNetSystem system;
    FakeDns dns;
    QVNetworkModel model(system, dns);
    system.linkList = {{"lo", true, true},
                       {"utun9", true, true},
                       {"eth0", false, true},
                       {"wlan0", true, true},
                       {"eth1", true, false}};

    system.table = {defaultVia("10.8.0.1", "utun9")};
    EXPECT_EQ(model.getRouteWithoutUtun("utun9").gateway, "");  // only the tunnel's
    EXPECT_EQ(model.getRouteWithoutUtun("utun9").interface, "");

    system.table = {defaultVia("10.8.0.1", "utun9"), defaultVia("192.168.0.1", "eth0"),
                    defaultVia("192.168.1.1", "wlan0"), defaultVia("192.168.1.254", "wlan0"),
                    defaultVia("192.168.2.1", "eth1")};
    const auto physical = model.getRouteWithoutUtun("utun9");
    EXPECT_EQ(physical.interface, "wlan0");        // eth0 is down, eth1 has no IPv4 address
    EXPECT_EQ(physical.gateway, "192.168.1.254");  // the later route wins

    EXPECT_TRUE(model.findUtun("utun9"));
    // The whole name must match: utun is a prefix of utun9 but not a link.
    EXPECT_FALSE(model.findUtun("utun"));
    EXPECT_TRUE(model.getDnsFromDevice("").empty());
}

TEST(UtunDeviceTest, RequestCloseWakesAPollingReader) {
    auto device = std::make_shared<UtunDevice>(eventfd(0, EFD_CLOEXEC), eventfd(0, EFD_CLOEXEC), 9);
    EXPECT_EQ(device->name(), "utun9");
    pollfd waiting[2] = {{device->fd(), POLLIN, 0}, {device->wakeFd(), POLLIN, 0}};
    EXPECT_EQ(::poll(waiting, 2, 0), 0);
    device->requestClose();
    // Asking twice must do no harm: the wake descriptor stays readable and remains the one that
    // poll reports.
    device->requestClose();
    EXPECT_TRUE(device->closeRequested());
    EXPECT_EQ(::poll(waiting, 2, 0), 1);
    EXPECT_TRUE(waiting[1].revents & POLLIN);
}

}  // namespace
}  // namespace quorvane::helper::net
