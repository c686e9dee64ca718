// The resolver file when writing it back fails, at a disconnect or at a start: the machine's own
// bytes come back at the first write-back that can be made, however many failed before, and each
// session's text is built from the machine's bytes, never from another tunnel's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "common/manual_scheduler.h"
#include "fakes.h"
#include "helper/net/utun_network_setup.h"
#include "journal_fixture.h"
#include "xpc/connect_config.h"

namespace quorvane::helper::net {
namespace {

// Makes a file refuse every write while it lives: immutable for root (the administrator's
// chattr +i), read-only for anyone else. ok() is false where neither can be done here.
class Unwritable {
 public:
    explicit Unwritable(const std::string& path) : path_(path) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(path.c_str(), 0444) == 0;
            return;
        }
        ok_ = setImmutable(true);
    }
    ~Unwritable() {
        if (::geteuid() != 0) {
            ::chmod(path_.c_str(), 0644);
        } else if (ok_) {
            setImmutable(false);
        }
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    bool ok() const { return ok_; }

 private:
    bool setImmutable(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

    std::string path_;
    bool ok_ = false;
};

nlohmann::json dictionary(int session) {
    return {{"dhcp", {{"ip", "10.8.0.2"}, {"cidr", "10.8.0.1/30"}}},
            {"dns", "10.8.0." + std::to_string(session)},
            {"pop", {{"CTN", "203.0.113.10"}}},
            {"routes", {"10.0.0.0/8"}},
            {"exclude_routes", nlohmann::json::array()}};
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class ResolverWriteBackTest : public JournalTest {
 protected:
    // One helper process, from its start to its exit.
    struct Helper {
        testing::RecordingReporter reporter;
        ManualScheduler scheduler;
        ResolvConfDns dns;
        UtunNetworkSetup setup;
        explicit Helper(ResolverWriteBackTest& test)
            : dns(test.conf),
              setup(test.system, dns, reporter, scheduler, test.runDir, test.stateDir) {}
    };

    // Steps, in order: "start" (a helper's start-up clean-up), "open" (a session's set-up),
    // "close" (its tear-down); a "!" after a step makes the resolver file refuse writes during
    // it. Each start begins a new helper process.
    void run(const std::vector<std::string>& steps) {
        auto helper = std::make_unique<Helper>(*this);
        int session = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step);
            std::optional<Unwritable> refusing;
            if (step.ends_with("!")) {
                refusing.emplace(conf);
                if (!refusing->ok()) {
                    GTEST_SKIP() << "the resolver file cannot be made unwritable here";
                }
            }
            if (step.starts_with("start")) {
                helper = std::make_unique<Helper>(*this);
                helper->setup.cleanUpLeftovers();
            } else if (step.starts_with("open")) {
                const auto config = xpc::parseConnectDictionary(dictionary(++session)).config;
                ASSERT_EQ(helper->setup.open_utun_anyway(config).status, 0);
                helper->scheduler.runDue();
                const auto text = *readWholeFile(conf);
                // Built from the machine's bytes: one heading, the session's server alone.
                EXPECT_EQ(countOf(text, kTunnelTextStart), 1) << text;
                EXPECT_EQ(countOf(text, "nameserver "), 1) << text;
            } else {
                helper->setup.close_utun_anyway();
            }
            // However often a write-back failed, the file has one change pending at most.
            int pending = 0;
            for (const auto& entry : helper->setup.changes().journal().pending()) {
                pending += entry.kind == ChangeKind::ResolvConf ? 1 : 0;
            }
            EXPECT_LE(pending, 1);
        }
    }
};

TEST_F(ResolverWriteBackTest, TheMachinesBytesComeBackAtTheFirstWriteBackThatCanBeMade) {
    const struct {
        const char* what;
        std::vector<std::string> steps;
    } cases[] = {
        {"three disconnects that cannot write, then a start",
         {"open", "close!", "open", "close!", "open", "close!", "start"}},
        {"a start that cannot write, a session, a disconnect that cannot write, then a start",
         {"open", "close!", "start!", "open", "close!", "start"}},
        {"two starts that cannot write, then a session that ends well",
         {"open", "close!", "start!", "start!", "open", "close"}},
        {"a disconnect that cannot write, then sessions that end well",
         {"open", "close!", "open", "close", "open", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(stateDir);
        std::ofstream(conf, std::ios::trunc) << original;
        run(c.steps);
        if (IsSkipped()) {
            return;
        }
        EXPECT_EQ(*readWholeFile(conf), original);
        NetworkJournal journal(stateDir, scope);
        ASSERT_EQ(journal.load(), "");
        for (const auto& entry : journal.pending()) {
            EXPECT_NE(entry.kind, ChangeKind::ResolvConf) << entry.id;
        }
    }
}

}  // namespace
}  // namespace quorvane::helper::net
