// The listener's accept path on a real socket: how many pending connections one turn takes, and
// the backlog the listening socket is given.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/asio_scheduler.h"
#include "helper/core/helper_listener.h"
#include "helper/core/listen_socket.h"
#include "netns_sandbox.h"
#include "temp_dir.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;

class NoDelegate final : public ConnectionDelegate {
 public:
    void acceptConnection(const std::shared_ptr<ClientChannel>&) override {}
    void handleMessage(const std::shared_ptr<ClientChannel>&, const nlohmann::json&) override {}
};

// Refuses every peer and counts them. When asked about the first one of a turn, it posts a
// probe to the pool; the probe records how many peers had been asked about when the pool's other
// work got its turn.
class TurnProbe final : public PeerAuthorizer {
 public:
    static constexpr size_t kNotRun = ~size_t{0};
    explicit TurnProbe(asio::io_context& context) : context_(context) {}
    bool authorize(int, std::string& reason) override {
        if (asked++ == 0)
            asio::post(context_, [this] { askedWhenOtherWorkRan = asked.load(); });
        reason = "probe";
        return false;
    }
    std::atomic<size_t> asked{0};
    std::atomic<size_t> askedWhenOtherWorkRan{kNotRun};

 private:
    asio::io_context& context_;
};

// A non-blocking connect to path: 0, or the errno.
int connectTo(const std::string& path, int& fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                           : errno;
}

struct Fds {
    std::vector<int> fds;
    ~Fds() {
        for (const int fd : fds)
            ::close(fd);
    }
};

TEST(HelperListener, OneWakeUpTakesEveryPendingConnectionABatchAtATime) {
    const struct {
        const char* name;
        size_t pending;
        size_t takenBeforeOtherWork;
    } cases[] = {
        {"a burst within one batch", HelperListener::kAcceptBatch / 2,
         HelperListener::kAcceptBatch / 2},
        {"a burst of several batches", 3 * HelperListener::kAcceptBatch + 5,
         HelperListener::kAcceptBatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("h.sock");
        std::string error;
        const int listenFd = bindListenSocket(path, error);
        ASSERT_GE(listenFd, 0) << error;

        // One pool thread: the probe and the listener's next turn queue behind each other.
        AsioScheduler scheduler{1};
        NoDelegate delegate;
        TurnProbe probe(scheduler.context());
        auto listener = std::make_unique<HelperListener>(scheduler.context(), listenFd, probe,
                                                         delegate, [](std::string_view) {});
        listener->resume();
        // The listener waits for clients; hold the pool while the burst comes in, so that the
        // burst is all pending at the listener's wake-up.
        std::promise<void> release;
        std::promise<void> holding;
        asio::post(scheduler.context(), [&] {
            holding.set_value();
            release.get_future().wait();
        });
        holding.get_future().wait();
        Fds clients;
        for (size_t i = 0; i < c.pending; ++i) {
            int fd = -1;
            ASSERT_EQ(connectTo(path, fd), 0) << i;
            clients.fds.push_back(fd);
        }
        release.set_value();

        const auto deadline = std::chrono::steady_clock::now() + 30s;  // a hang guard
        while ((probe.asked < c.pending || probe.askedWhenOtherWorkRan == TurnProbe::kNotRun) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(probe.asked, c.pending);
        EXPECT_EQ(probe.askedWhenOtherWorkRan, c.takenBeforeOtherWork);
        scheduler.shutdown();
    }
}

TEST(ListenSocket, TheBacklogIsTheSystemsMaximum) {
    // In a namespace of its own the limit can be set above the SOMAXCONN of the headers: every
    // connection up to it waits in the backlog, the ones beyond are refused as busy.
    test::TempDir dir;
    const std::string path = dir.file("h.sock");
    const int limit = SOMAXCONN + 200;
    const auto result = test::runInNetns(
        [&] {
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = files.rlim_max;
            if (files.rlim_max < static_cast<rlim_t>(limit) + 64 ||
                ::setrlimit(RLIMIT_NOFILE, &files) != 0) {
                std::fprintf(stderr, "too few descriptors allowed for the backlog\n");
                return test::kSandboxSkipped;
            }
            std::ofstream("/proc/sys/net/core/somaxconn") << limit;
            int set = 0;
            std::ifstream("/proc/sys/net/core/somaxconn") >> set;
            if (set != limit) {
                std::fprintf(stderr, "somaxconn not settable here\n");
                return test::kSandboxSkipped;
            }
            std::string error;
            const int listenFd = bindListenSocket(path, error);
            if (listenFd < 0)
                return 2;
            Fds clients;
            int refusedAt = -1;
            for (int i = 0; i < limit + 5 && refusedAt < 0; ++i) {
                int fd = -1;
                if (connectTo(path, fd) != 0)
                    refusedAt = i;
                clients.fds.push_back(fd);
            }
            ::close(listenFd);
            // A backlog of n holds n + 1 connections.
            std::fprintf(stderr, "refused at %d\n", refusedAt);
            return refusedAt == limit + 1 ? 0 : 1;
        },
        "nameserver 127.0.0.1\n");
    if (result.skipped)
        GTEST_SKIP() << result.reason;
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace quorvane::helper
