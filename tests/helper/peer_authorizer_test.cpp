// The client check against real peer processes: copies of the fake client with chosen owners
// and modes connect to a socket of the test, which asks the authorizer about each peer.
#include "helper/peer_authorizer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "child_process.h"
#include "helper/listen_socket.h"
#include "temp_dir.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;

// Runs executable as a peer of a fresh socket and returns the authorizer's answer about it.
bool authorizeRunning(const std::string& executable, const std::string& authorizedPath,
                      std::string& reason) {
    test::TempDir sockets;
    const std::string path = sockets.file("s.sock");
    std::string error;
    const int listenFd = bindListenSocket(path, error);
    EXPECT_GE(listenFd, 0) << error;
    test::ChildProcess peer({executable, "--socket", path, "--read-ms", "3000"}, {});
    EXPECT_TRUE(peer.started());
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(fd, 0);
    ExecutablePeerAuthorizer authorizer(authorizedPath);
    const bool accepted = authorizer.authorize(fd, reason);
    ::close(fd);
    ::close(listenFd);
    return accepted;
}

TEST(PeerAuthorizer, AcceptsOnlyTheRootOwnedAuthorizedExecutable) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the copies their owners";
    // Executable copies live beside the build outputs, where execution is allowed.
    test::TempDir dir(QUORVANE_TEST_BINARY_DIR);
    ASSERT_FALSE(dir.path().empty());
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
        const std::string copy = dir.file("client" + std::to_string(++n));
        std::filesystem::copy_file(QUORVANE_FAKE_CLIENT, copy);
        ASSERT_EQ(::chown(copy.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
        std::string authorized = copy;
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
    EXPECT_FALSE(authorizeRunning(copy, dir.file("absent"), reason));
    EXPECT_EQ(reason, "authorized client not found");
}

TEST(PeerAuthorizer, RefusesASocketWithoutPeer) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ExecutablePeerAuthorizer authorizer(QUORVANE_FAKE_CLIENT);
    std::string reason;
    EXPECT_FALSE(authorizer.authorize(fd, reason));
    ::close(fd);
}

}  // namespace
}  // namespace quorvane::helper
