// The helper executable itself, started by hand or through systemd-socket-activate, with the
// fake client as its authorized client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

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
                "QUORVANE_HELPER_AUTHORIZED_USERS=" + dir.file("authorized-users"),
                "QUORVANE_HELPER_RUNTIME_DIR=" + dir.file("run"),
                "QUORVANE_HELPER_STATE_DIR=" + dir.file("state")};
    }
    // The helper behind systemd-socket-activate, as systemd starts it; empty when the tool is
    // missing.
    std::vector<std::string> socketActivated() const {
        std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "-l", socketPath};
        for (const auto& entry : environment()) {
            if (entry.rfind("QUORVANE_HELPER_SOCKET=", 0) == 0)
                continue;  // the socket comes from systemd
            argv.push_back("-E");
            argv.push_back(entry);
        }
        argv.push_back(kHelper);
        if (::access(argv[0].c_str(), X_OK) != 0)
            return {};
        return argv;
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
    // stop's text arrives, then the connection ends because the helper ended, long before the
    // watchdog could act.
    const auto text = output.find(R"(MSG {"args":[{"msg":"进程结束"}],"call":"connectDic:"})");
    ASSERT_NE(text, std::string::npos) << output;
    EXPECT_NE(output.find("END eof", text), std::string::npos) << output;
    const auto exitStatus = helper.waitExit(3s);
    ASSERT_TRUE(exitStatus);
    EXPECT_EQ(*exitStatus, 0);
}

TEST_F(HelperProcessTest, ServesAClientWhenSocketActivated) {
    const auto argv = socketActivated();
    if (argv.empty())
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

// A user the administrator did not approve connects, leaves the connection to a child and execs
// the authorized client, so the pid that the socket recorded runs that executable by the time the
// socket-activated helper looks at it. The user half of the check refuses it all the same.
TEST_F(HelperProcessTest, AnUnapprovedUserThatExecsTheClientAfterConnectingGetsNothing) {
    const auto argv = socketActivated();
    if (argv.empty())
        GTEST_SKIP() << "systemd-socket-activate not installed";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the attacker as another user";
    struct stat st {};
    if (::stat(kClient.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
        GTEST_SKIP() << "the fake client is not executable by other users";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::FILE* list = std::fopen(dir.file("authorized-users").c_str(), "w");
    ASSERT_TRUE(list);
    std::fputs("1000\n", list);
    std::fclose(list);
    ChildProcess activator(argv, {});
    ASSERT_TRUE(activator.started());
    // As the socket unit does: any local user may connect.
    for (int i = 0; i < 500 && ::chmod(socketPath.c_str(), 0666) != 0; ++i)
        std::this_thread::sleep_for(20ms);

    ChildProcess attacker(
        {kClient, "--socket", socketPath, "--as-uid", "65534", "--send", R"({"call":"stop"})",
         "--send", R"({"call":"getVersionwithReply:","id":1})", "--fork-then-exec", kClient,
         "--read-ms", "5000"},
        {});
    const std::string output = attacker.readOutput(20s);
    EXPECT_EQ(output, "END eof bytes=0\n");

    // The stop never ran: the helper still serves root.
    EXPECT_TRUE(activator.running());
    EXPECT_TRUE(hasVersionReply(runClient({"--send", R"({"call":"getVersionwithReply:","id":2})",
                                           "--until-reply", "--read-ms", "10000"}),
                                2));
    runClient({"--send", R"({"call":"stop"})", "--read-ms", "10000"});
    EXPECT_EQ(activator.waitExit(10s), 0);
}

// A second helper, whether it finds the first one's lock or only its socket, ends with a failure
// status before it touches the socket or the network set-up; the first goes on serving.
TEST_F(HelperProcessTest, ASecondHelperExitsAndLeavesTheFirstServing) {
    ChildProcess first({kHelper}, environment());
    ASSERT_TRUE(first.started());
    ChildProcess holder({kClient, "--socket", socketPath, "--send",
                         R"({"call":"getVersionwithReply:","id":1})", "--read-ms", "60000"},
                        {});
    ASSERT_TRUE(holder.started());
    EXPECT_TRUE(hasVersionReply(runClient({"--send", R"({"call":"getVersionwithReply:","id":2})",
                                           "--until-reply", "--read-ms", "10000"}),
                                2));

    auto otherLockDir = environment();
    for (auto& entry : otherLockDir) {
        if (entry.rfind("QUORVANE_HELPER_RUNTIME_DIR=", 0) == 0)
            entry = "QUORVANE_HELPER_RUNTIME_DIR=" + dir.file("run2");
    }
    const struct {
        const char* name;
        std::vector<std::string> environment;
    } cases[] = {
        {"the lock is held", environment()},
        {"the socket answers", otherLockDir},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess second({kHelper}, c.environment);
        EXPECT_EQ(second.waitExit(30s), 1);
        EXPECT_TRUE(first.running());
        ++id;
        EXPECT_TRUE(hasVersionReply(
            runClient({"--send",
                       R"({"call":"getVersionwithReply:","id":)" + std::to_string(id) + "}",
                       "--until-reply", "--read-ms", "10000"}),
            id));
    }
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.waitExit(10s), 0);
}

// The capabilities of the service unit, as setpriv names them: "-all,+net_admin,...".
std::string unitBoundingSet() {
    std::ifstream unit(QUORVANE_SERVICE_UNIT);
    std::string line;
    const std::string key = "CapabilityBoundingSet=";
    while (std::getline(unit, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::istringstream names(line.substr(key.size()));
        std::string set = "-all";
        for (std::string name; names >> name;) {
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            set += ",+" + name.substr(name.rfind("cap_", 0) == 0 ? 4 : 0);
        }
        return set;
    }
    return {};
}

TEST_F(HelperProcessTest, WithOnlyTheUnitsCapabilitiesTheHelperServesAnotherApprovedUser) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    const std::string set = unitBoundingSet();
    ASSERT_FALSE(set.empty()) << "no CapabilityBoundingSet in " << QUORVANE_SERVICE_UNIT;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::FILE* list = std::fopen(dir.file("authorized-users").c_str(), "w");
    ASSERT_TRUE(list);
    std::fputs("65534\n", list);
    std::fclose(list);

    ChildProcess helper({"/usr/bin/setpriv", "--bounding-set", set, "--no-new-privs", kHelper},
                        environment());
    ASSERT_TRUE(helper.started());
    ChildProcess client(
        {kClient, "--socket", socketPath, "--as-uid", "65534", "--send",
         R"({"call":"getVersionwithReply:","id":5})", "--until-reply", "--read-ms", "10000"},
        {});
    const std::string output = client.readOutput(30s);
    EXPECT_TRUE(hasVersionReply(output, 5)) << set << "\n" << output;
    ASSERT_EQ(::kill(helper.pid(), SIGTERM), 0);
    EXPECT_EQ(helper.waitExit(10s), 0);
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
