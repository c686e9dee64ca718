// The client check against real peer processes: copies of the fake client with chosen owners
// and modes connect to a socket of the test, which asks the authorizer about each peer.
#include "helper/core/peer_authorizer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "child_process.h"
#include "helper/core/listen_socket.h"
#include "temp_dir.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;

// The list texts below spell this uid out as 65534, so the number and the texts have to change
// together.
constexpr uid_t kNobody = 65534;

// Runs executable (with extra arguments) as a peer of a fresh socket and returns the
// authorizer's answer about it.
bool authorizeRunning(PeerAuthorizer& authorizer, const std::string& executable,
                      std::string& reason, const std::vector<std::string>& extra = {}) {
    test::TempDir sockets;
    ::chmod(sockets.path().c_str(), 0755);  // reachable for peers of other users
    const std::string path = sockets.file("s.sock");
    std::string error;
    const int listenFd = bindListenSocket(path, error);
    // This helper returns a value, so it can't use the ASSERT macros, which need a void function.
    // A failed step is reported and the run goes on.
    EXPECT_GE(listenFd, 0) << error;
    std::vector<std::string> argv = {executable, "--socket", path, "--read-ms", "3000"};
    // Extra arguments go last, after the socket path and read time that each peer gets.
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::ChildProcess peer(argv, {});
    EXPECT_TRUE(peer.started());
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The question is put while the connection is still open. Both descriptors are closed only
    // once the answer is in hand.
    const bool accepted = authorizer.authorize(fd, reason);
    ::close(fd);
    ::close(listenFd);
    return accepted;
}

// Asks a new authorizer whose user list does not exist, so no listed user can help the peer in.
// With no --as-uid argument the peer is started without a request to change user, and under root
// the answer then depends on the executable alone.
bool authorizeRunning(const std::string& executable, const std::string& authorizedPath,
                      std::string& reason) {
    ClientPeerAuthorizer authorizer(authorizedPath, "/nonexistent/authorized-users");
    return authorizeRunning(authorizer, executable, reason);
}

// Opening with "w" empties an existing file, so a second call replaces the list. Owner and mode
// are set after the text is written, which makes the final bits exact whatever the umask. A failed
// ASSERT here leaves only this helper, and the calling test carries on.
void writeList(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A root-owned copy of the fake client that other users may run: the authorized client.
class ApprovedUsersTest : public testing::Test {
 protected:
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests of this
    // fixture may rely on root and on the copied client.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run peers as other users";
        ASSERT_FALSE(dir.path().empty());
        // Peers under another uid have to pass through this directory to run the client copy.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        std::filesystem::copy_file(QUORVANE_FAKE_CLIENT, client);
        ASSERT_EQ(::chmod(client.c_str(), 0755), 0);
    }
    // Starts the client copy under the given uid and asks the fixture's one authorizer about it.
    // Calls within a test share that object, so anything it remembered would show in the next
    // answer.
    bool served(uid_t uid, std::string& reason) {
        return authorizeRunning(authorizer, client, reason, {"--as-uid", std::to_string(uid)});
    }

    // dir has to stay the first member: members are initialised in declaration order, and the two
    // paths and the authorizer are built from it. The authorizer is also built before SetUp copies
    // the client, at a time when neither path exists yet.
    test::TempDir dir{QUORVANE_TEST_BINARY_DIR};
    const std::string client = dir.file("client");
    const std::string list = dir.file("authorized-users");
    ClientPeerAuthorizer authorizer{client, list};
};

TEST_F(ApprovedUsersTest, ServesRootAndTheListedUsersOfASafeListOnly) {
    // Root is served with no list and with a list that lacks it; other users need their exact uid
    // on a line. In the prefix case 6553 is the start of 65534, and 65534 is the start of 655340,
    // so a comparison of only the leading digits would wrongly serve the peer. The last three
    // lists do name the peer and differ from a good one only in mode or owner.
    const struct {
        const char* name;
        uid_t peer;
        const char* list;  // nullptr: no list
        uid_t owner;
        mode_t mode;
        bool served;
    } cases[] = {
        {"root, no list", 0, nullptr, 0, 0, true},
        {"root, list without it", 0, "1000\n", 0, 0644, true},
        {"approved user", kNobody, "1000\n65534\n", 0, 0644, true},
        {"approved user, last line without newline", kNobody, "1000\n65534", 0, 0600, true},
        {"user not in the list", kNobody, "1000\n", 0, 0644, false},
        {"no list", kNobody, nullptr, 0, 0, false},
        {"a prefix of the uid is not the uid", kNobody, "6553\n655340\n", 0, 0644, false},
        {"list writable by group", kNobody, "65534\n", 0, 0664, false},
        {"list writable by others", kNobody, "65534\n", 0, 0646, false},
        {"list owned by another user", kNobody, "65534\n", 1000, 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's list, so that a case with nullptr really runs without one.
        // Removing a file that isn't there is no error.
        std::filesystem::remove(list);
        if (c.list != nullptr)
            writeList(list, c.list, c.owner, c.mode);
        std::string reason;
        EXPECT_EQ(served(c.peer, reason), c.served) << reason;
    }
}

TEST_F(ApprovedUsersTest, AListReachedThroughALinkIsNotUsed) {
    const std::string real = dir.file("real-list");
    // The target has the owner, mode and entry that pass in the table above, which leaves the link
    // as the only ground for refusal.
    writeList(real, "65534\n", 0, 0644);
    std::filesystem::create_symlink(real, list);
    std::string reason;
    EXPECT_FALSE(served(kNobody, reason));
}

TEST_F(ApprovedUsersTest, AUserApprovedWhileTheHelperRunsIsServedAtTheNextConnection) {
    writeList(list, "1000\n", 0, 0644);
    std::string reason;
    EXPECT_FALSE(served(kNobody, reason));
    EXPECT_EQ(reason, "user 65534 is not approved");
    // The same authorizer object answers before and after this rewrite, so an answer or list kept
    // from the first connection would fail the next check.
    writeList(list, "1000\n65534\n", 0, 0644);
    EXPECT_TRUE(served(kNobody, reason)) << reason;
}

// Counts the program checks asked of it and passes every one.
class CountingProgramCheck final : public ClientProgramCheck {
 public:
    // The authorizer takes ownership of the check, so the count lives outside it. The referenced
    // int must outlive the authorizer.
    explicit CountingProgramCheck(int& calls) : calls_(calls) {}
    bool runsAuthorizedClient(pid_t, std::string&) override {
        ++calls_;
        return true;
    }

 private:
    int& calls_;
};

TEST_F(ApprovedUsersTest, ARefusedUsersProcessIsNeverLookedAt) {
    writeList(list, "1000\n", 0, 0644);
    // The count shows the order of the two checks. The uid is judged first: a refused user gives 0
    // program checks, while root passes that step and gives exactly 1.
    const struct {
        const char* name;
        uid_t peer;
        bool served;
        int programChecks;
    } cases[] = {
        {"user not approved: refused on its uid alone", kNobody, false, 0},
        {"root: the program is checked", 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the authorizer so that it is destroyed after it.
        int calls = 0;
        ClientPeerAuthorizer counting(std::make_unique<CountingProgramCheck>(calls), list);
        std::string reason;
        EXPECT_EQ(authorizeRunning(counting, client, reason, {"--as-uid", std::to_string(c.peer)}),
                  c.served)
            << reason;
        EXPECT_EQ(calls, c.programChecks);
    }
}

TEST(PeerAuthorizer, AcceptsOnlyTheRootOwnedAuthorizedExecutable) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the copies their owners";
    // Executable copies live beside the build outputs, where execution is allowed.
    test::TempDir dir(QUORVANE_TEST_BINARY_DIR);
    ASSERT_FALSE(dir.path().empty());
    // Only the owner and the write bits vary between the refused cases. 0775 adds write for the
    // group and 0757 adds it for others, and each is enough for a refusal even though root owns
    // the file.
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool viaSymlink;
        bool accepted;
    } cases[] = {
        {"root, 0755", 0, 0755, false, true},
        {"root, 0755, authorized path is a symlink", 0, 0755, true, true},
        {"root, group-writable", 0, 0775, false, false},
        {"root, other-writable", 0, 0757, false, false},
        {"owned by another user", 1, 0755, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own name, client1, client2 and so on, because copy_file fails when
        // the target already exists.
        const std::string copy = dir.file("client" + std::to_string(++n));
        std::filesystem::copy_file(QUORVANE_FAKE_CLIENT, copy);
        ASSERT_EQ(::chown(copy.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
        std::string authorized = copy;
        // The peer is still started from the copy itself, and only the authorized path goes
        // through the link. It is accepted only if the link is followed to the file behind it.
        if (c.viaSymlink) {
            authorized = copy + ".link";
            std::filesystem::create_symlink(copy, authorized);
        }
        std::string reason;
        EXPECT_EQ(authorizeRunning(copy, authorized, reason), c.accepted) << reason;
    }
}

TEST(PeerAuthorizer, RefusesAnotherExecutableAndAMissingAuthorizedFile) {
    test::TempDir dir(QUORVANE_TEST_BINARY_DIR);
    const std::string copy = dir.file("client");
    std::filesystem::copy_file(QUORVANE_FAKE_CLIENT, copy);
    ::chmod(copy.c_str(), 0755);
    std::string reason;
    // A byte-identical file elsewhere is not the authorized client.
    EXPECT_FALSE(authorizeRunning(copy, QUORVANE_FAKE_CLIENT, reason));
    // The peer is the same as before, but now the authorized path leads to no file. The reason
    // text tells this apart from a mismatch between two existing files.
    EXPECT_FALSE(authorizeRunning(copy, dir.file("absent"), reason));
    EXPECT_EQ(reason, "authorized client not found");
}

TEST(PeerAuthorizer, RefusesASocketWithoutPeer) {
    // This socket was never connected, so there is no process at the other end to identify. The
    // authorizer must answer with a refusal.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ClientPeerAuthorizer authorizer(QUORVANE_FAKE_CLIENT, "/nonexistent/authorized-users");
    std::string reason;
    EXPECT_FALSE(authorizer.authorize(fd, reason));
    ::close(fd);
}

}  // namespace
}  // namespace quorvane::helper
