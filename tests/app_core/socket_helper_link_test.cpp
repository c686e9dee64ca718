// The link to the helper against a local socket server standing in for the helper.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "socket_helper_link.h"
#include "stand_in_helper.h"

namespace quorvane::app {
namespace {

using testing::StandInHelper;
using testing::waitFor;

class Recorder final : public HelperLinkObserver {
 public:
    void connectStaute(int64_t code) override { codes.push_back(code); }
    void connectDic(const nlohmann::json& d) override { logs.push_back(d); }
    void helperLinkInvalidated() override { ++invalidated; }
    void helperLinkInterrupted() override { ++interrupted; }
    std::vector<int64_t> codes;
    std::vector<nlohmann::json> logs;
    int invalidated = 0;
    int interrupted = 0;
};

TEST(SocketHelperLink, HelloVersionCallsAndTheHelpersEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    StandInHelper helper(path);
    Recorder recorder;
    SocketHelperLink link(path);
    link.setObserver(&recorder);

    std::vector<std::string> version;
    link.proxy().getVersionwithReply([&](const std::vector<std::string>& v) { version = v; });
    link.proxy().disconnect();  // queued until connected, sent in order
    ASSERT_TRUE(waitFor([&] { return !version.empty(); }));
    EXPECT_EQ(version, (std::vector<std::string>{"1.0", "66"}));
    EXPECT_EQ(link.processIdentifier(), 4321);
    ASSERT_TRUE(waitFor([&] { return helper.calls.size() == 2; }));
    EXPECT_EQ(helper.calls[1], "disconnect");

    helper.write(xpc::connectStauteMessage(-19));
    helper.write(xpc::connectDicMessage({{"msg", "hi"}}));
    helper.write({{
                      "call",
                      "connectStaute:",
                  },
                  {"args", {"not a number"}}});
    ASSERT_TRUE(waitFor([&] { return recorder.logs.size() == 1; }));
    EXPECT_EQ(recorder.codes, std::vector<int64_t>{-19});

    helper.client->close();
    ASSERT_TRUE(waitFor([&] { return recorder.interrupted == 1; }));
    EXPECT_EQ(recorder.invalidated, 0);
    EXPECT_FALSE(link.hasConnection());
    EXPECT_EQ(link.processIdentifier(), 0);
}

TEST(SocketHelperLink, AbsentHelperInvalidatesAndDropsCalls) {
    QTemporaryDir dir;
    Recorder recorder;
    SocketHelperLink link(dir.filePath(QStringLiteral("none.sock")));
    link.setObserver(&recorder);
    bool replied = false;
    link.proxy().getVersionwithReply([&](const std::vector<std::string>&) { replied = true; });
    ASSERT_TRUE(waitFor([&] { return recorder.invalidated >= 1; }));
    EXPECT_FALSE(replied);
    EXPECT_FALSE(link.hasConnection());
}

TEST(SocketHelperLink, MalformedFrameClosesTheConnection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    StandInHelper helper(path);
    Recorder recorder;
    SocketHelperLink link(path);
    link.setObserver(&recorder);
    link.connectToHelperTool();
    ASSERT_TRUE(waitFor([&] { return link.processIdentifier() == 4321; }));
    const char junk[] = {0, 0, 0, 3, 'x', 'y', 'z'};
    helper.client->write(junk, sizeof junk);
    helper.client->flush();
    ASSERT_TRUE(waitFor([&] { return recorder.interrupted == 1; }));
    EXPECT_FALSE(link.hasConnection());
}

}  // namespace
}  // namespace quorvane::app
