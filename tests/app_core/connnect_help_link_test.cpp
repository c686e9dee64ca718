// The connection controller with the real socket link and the real scheduler, against a stand-in
// helper: a helper that dies after its hello is started again by the next connect.
#include <gtest/gtest.h>

#include "encrypt_to_public_key.h"
#include "socket_link_controller.h"

namespace quorvane::app::testing {
namespace {

TEST(ConnnectHelpLink, ConnectAfterTheHelperDiedReachesConnectedOnANewConnection) {
    SocketLinkController c;
    ASSERT_TRUE(c.startUntilReady());
    ConnnectHelp& help = *c.help;
    auto& account = c.account;
    auto& helper = c.helper;

    helper.client->close();  // the helper dies
    ASSERT_TRUE(waitFor([&] { return help.status() == WQStatusFailed; }));

    help.connectWithBlock({});
    ASSERT_TRUE(waitFor([&] { return !account->requests.empty(); }));
    auto& request = account->requests.back();
    QJsonObject answer;
    answer.insert(QStringLiteral("tkey"),
                  encryptTo(request.pubKey, "0123456789abcdef0123456789abcdef"));
    answer.insert(QStringLiteral("sessionid"), encryptTo(request.pubKey, "1234567890123"));
    request.completion(answer, std::nullopt);

    ASSERT_TRUE(waitFor([&] { return help.status() == WQStatusConnected; }));
    EXPECT_EQ(helper.connections, 2);
    EXPECT_EQ(helper.count(xpc::kCallConnect), 1u);
    EXPECT_EQ(help.loginDic().value(QStringLiteral("sessionIDStr")).toString(),
              QStringLiteral("1234567890123"));
}

}  // namespace
}  // namespace quorvane::app::testing
