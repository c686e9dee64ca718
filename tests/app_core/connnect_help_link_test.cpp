// The connection controller with the real socket link and the real scheduler, against a stand-in
// helper: a helper that dies after its hello is started again by the next connect.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "connnect_help_fakes.h"
#include "encrypt_to_public_key.h"
#include "qt_scheduler.h"
#include "socket_helper_link.h"
#include "stand_in_helper.h"

namespace quorvane::app::testing {
namespace {

TEST(ConnnectHelpLink, ConnectAfterTheHelperDiedReachesConnectedOnANewConnection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    StandInHelper helper(path);
    auto account = std::make_shared<FakeAccount>();
    RecordingDelegate delegate;
    ConnnectHelpSeams seams;
    seams.scheduler = std::make_shared<QtScheduler>();
    seams.link = std::make_unique<SocketHelperLink>(path);
    seams.installer = std::make_unique<FakeInstaller>();
    seams.reachability = std::make_unique<FakeReachability>();
    seams.wake = std::make_unique<FakeWake>();
    seams.account = account;
    seams.defaults = std::make_shared<MemoryDefaults>();
    seams.versionShort = QStringLiteral("1.0");
    seams.versionBuild = QStringLiteral("66");
    ConnnectHelp help(&delegate, std::move(seams));
    help.start();
    ASSERT_TRUE(waitFor([&] { return help.xpcStatus() == WQXPCStatusReady; }));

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
