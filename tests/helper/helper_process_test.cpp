// The helper executable itself, started by hand or through systemd-socket-activate, with the
// fake client as its authorized client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kHelper = QUORVANE_HELPER_EXECUTABLE;
const std::string kClient = QUORVANE_FAKE_CLIENT;

class HelperProcessTest : public testing::Test {
 protected:
    void SetUp() override {
        if (!passesOwnershipCheck(kClient)) {
            GTEST_SKIP() << "the fake client must be root-owned and closed to group/other "
                            "writes for the helper to accept it: "
                         << kClient;
        }
        ASSERT_FALSE(dir.path().empty());
    }
    std::vector<std::string> environment() const {
        return {"QUORVANE_HELPER_SOCKET=" + socketPath,
                "QUORVANE_HELPER_AUTHORIZED_CLIENT=" + kClient,
                "QUORVANE_HELPER_RUNTIME_DIR=" + dir.file("run"),
                "QUORVANE_HELPER_STATE_DIR=" + dir.file("state")};
    }
    // Runs the fake client to its end and returns its output.
    std::string runClient(std::vector<std::string> args) {
        args.insert(args.begin(), {kClient, "--socket", socketPath});
        ChildProcess client(args, {});
        const std::string output = client.readOutput(30s);
        EXPECT_EQ(client.waitExit(10s), 0) << output;
        return output;
    }
    static bool hasVersionReply(const std::string& output, int id) {
        return output.find(R"(MSG {"reply":)" + std::to_string(id) +
                           R"(,"result":["1.0","66"]})") != std::string::npos;
    }
    static std::string helloOf(pid_t pid) {
        return R"(MSG {"hello":{"pid":)" + std::to_string(pid) + "}}";
    }

    TempDir dir;
    const std::string socketPath = dir.file("helper.sock");
};

TEST_F(HelperProcessTest, ServesAClientThenExitsWithZeroOnceTheClientIsGone) {
    ChildProcess helper({kHelper}, environment());
    ASSERT_TRUE(helper.started());
    const std::string output = runClient({"--send", R"({"call":"getVersionwithReply:","id":7})",
                                          "--until-reply", "--read-ms", "10000"});
    EXPECT_NE(output.find(helloOf(helper.pid())), std::string::npos) << output;
    EXPECT_TRUE(hasVersionReply(output, 7)) << output;

    // The watchdog ends the helper 4 to 6 seconds after the client left; allow for a slow machine.
    const auto exitStatus = helper.waitExit(20s);
    ASSERT_TRUE(exitStatus) << "the helper did not exit after its client left";
    EXPECT_EQ(*exitStatus, 0);
}

TEST_F(HelperProcessTest, StopEndsTheHelperAtOnceWithZero) {
    ChildProcess helper({kHelper}, environment());
    ASSERT_TRUE(helper.started());
    const std::string output = runClient({"--send", R"({"call":"stop"})", "--read-ms", "10000"});
    // The connection ends because the helper ended, long before the watchdog could act.
    EXPECT_NE(output.find("END eof"), std::string::npos) << output;
    const auto exitStatus = helper.waitExit(3s);
    ASSERT_TRUE(exitStatus);
    EXPECT_EQ(*exitStatus, 0);
}

TEST_F(HelperProcessTest, ServesAClientWhenSocketActivated) {
    std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "-l", socketPath};
    for (const auto& entry : environment()) {
        if (entry.rfind("QUORVANE_HELPER_SOCKET=", 0) == 0)
            continue;  // the socket comes from systemd
        argv.push_back("-E");
        argv.push_back(entry);
    }
    argv.push_back(kHelper);
    if (::access(argv[0].c_str(), X_OK) != 0)
        GTEST_SKIP() << "systemd-socket-activate not installed";
    ChildProcess activator(argv, {});
    ASSERT_TRUE(activator.started());

    const std::string output = runClient({"--send", R"({"call":"getVersionwithReply:","id":12})",
                                          "--until-reply", "--read-ms", "10000"});
    EXPECT_TRUE(hasVersionReply(output, 12)) << output;
    // The helper runs in the activator's process; the hello names it.
    EXPECT_NE(output.find(helloOf(activator.pid())), std::string::npos) << output;

    runClient({"--send", R"({"call":"stop"})", "--read-ms", "10000"});
    const auto exitStatus = activator.waitExit(10s);
    ASSERT_TRUE(exitStatus);
    EXPECT_EQ(*exitStatus, 0);
}

TEST_F(HelperProcessTest, SigtermCleansUpAndExitsWithZero) {
    ChildProcess helper({kHelper}, environment());
    ASSERT_TRUE(helper.started());
    // Once a client was served, the helper is up and its signal handling in place.
    EXPECT_TRUE(hasVersionReply(runClient({"--send", R"({"call":"getVersionwithReply:","id":1})",
                                           "--until-reply", "--read-ms", "10000"}),
                                1));
    ASSERT_EQ(::kill(helper.pid(), SIGTERM), 0);
    const auto exitStatus = helper.waitExit(5s);
    ASSERT_TRUE(exitStatus);
    EXPECT_EQ(*exitStatus, 0);
}

TEST_F(HelperProcessTest, RefusesToReplaceAFileThatIsNotASocket) {
    std::FILE* f = std::fopen(socketPath.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    ChildProcess helper({kHelper}, environment());
    const auto exitStatus = helper.waitExit(10s);
    ASSERT_TRUE(exitStatus);
    EXPECT_EQ(*exitStatus, 1);
    struct stat st {};
    ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace quorvane::test
