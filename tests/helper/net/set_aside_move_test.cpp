// Entries set aside at a start move from the journal to the file kept beside it. A start killed
// at any moment of that move leaves each of them in one place: the next start keeps every one
// exactly once, whole, and loses none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "common/manual_scheduler.h"
#include "helper/net/utun_network_setup.h"
#include "journal_fixture.h"

namespace quorvane::helper::net {
namespace {

class SetAsideMoveTest : public JournalTest {
 protected:
    static constexpr int kChain = 1600;
    // Each change carries about 2 KiB, so that memory holds about a thousand of them and the
    // rest, some 10 MB, are set aside.
    static std::string padded(std::string text) { return text + "# " + std::string(1000, 'x'); }
    std::string machine() const { return padded(original); }
    std::string bytesOf(int k) const { return k == 0 ? machine() : padded(tunnelDns(k)); }

    std::string keptPath() const { return stateDir + "/" + NetworkJournal::kSetAsideFileName; }
    std::string journalPath() const { return stateDir + "/" + NetworkJournal::kFileName; }

    // A journal an older helper left: a chain of resolver changes, none undone, and an earlier
    // start's set-aside entry already kept.
    void plant() {
        if (planted_.empty()) {
            for (int k = 1; k <= kChain; ++k) {
                planted_ +=
                    lineOf(named(ChangeKind::ResolvConf, conf, bytesOf(k - 1), bytesOf(k)), k);
            }
        }
        std::filesystem::remove_all(stateDir);
        makeOwnDirectory(stateDir);
        std::ofstream(journalPath()) << planted_;
        std::ofstream(keptPath()) << earlierLine();
        std::ofstream(conf, std::ios::trunc) << bytesOf(kChain);
    }
    std::string earlierLine() const {
        return lineOf(named(ChangeKind::ServiceRecord, runDir + "/YELTO-utun7"), 999999);
    }
    size_t sizeOf(const std::string& path) const {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
    }
    std::vector<std::string> scratches() const {
        std::vector<std::string> found;
        for (const auto& item : std::filesystem::directory_iterator(stateDir)) {
            const auto name = item.path().filename().string();
            if (name.starts_with(std::string(NetworkJournal::kSetAsideFileName) + ".")) {
                found.push_back(name);
            }
        }
        return found;
    }

    static bool startsWithMove(const std::string& path) {
        std::ifstream in(path);
        std::string start(13, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        return in && start == "{\"kept_size\":";
    }

    // Runs a start's reading of the journal in a child process and kills it the moment when
    // holds (or lets it finish). Whether the kill landed.
    bool killWhen(const std::function<bool()>& when) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            NetworkJournal journal(stateDir, scope);
            ::_exit(journal.load().empty() ? 0 : 1);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (when() || std::chrono::steady_clock::now() > limit) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return true;
            }
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return false;
    }

    // A whole start: the reading, the replay, the sweep.
    void start() {
        testing::RecordingReporter reporter;
        ManualScheduler scheduler;
        ResolvConfDns dns(conf);
        UtunNetworkSetup setup(system, dns, reporter, scheduler, runDir, stateDir);
        setup.cleanUpLeftovers();
    }

    // The ids of the kept file's lines, each line whole.
    std::map<uint64_t, int> keptIds() const {
        std::map<uint64_t, int> ids;
        std::istringstream lines(*readWholeFile(keptPath()));
        for (std::string line; std::getline(lines, line);) {
            const auto entry = entryFromJson(nlohmann::json::parse(line, nullptr, false));
            EXPECT_TRUE(entry) << line.substr(0, 80);
            if (entry) {
                ++ids[entry->id];
            }
        }
        return ids;
    }

    std::string planted_;
};

TEST_F(SetAsideMoveTest, EveryEntryIsKeptOnceWhateverKillLandsDuringTheMove) {
    // What a start that is not killed keeps.
    plant();
    start();
    const auto expected = keptIds();
    ASSERT_GT(expected.size(), 500u);
    EXPECT_EQ(expected.at(999999), 1);
    EXPECT_EQ(*readWholeFile(conf), machine());
    const size_t before = earlierLine().size();
    const size_t full = sizeOf(keptPath());

    const struct {
        const char* what;
        std::function<bool()> when;
    } moments[] = {
        {"while collecting",
         [&] {
             const auto found = scratches();
             return !found.empty() && sizeOf(stateDir + "/" + found[0]) > 0;
         }},
        {"once the journal names the move", [&] { return startsWithMove(journalPath()); }},
        {"while copying",
         [&] {
             const auto size = sizeOf(keptPath());
             return size > before + 4096 && size < full;
         }},
        {"once copied", [&] { return sizeOf(keptPath()) == full; }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        bool landed = false;
        // The copy is quick: a few tries for the kill to fall inside it.
        for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
            plant();
            landed = killWhen(moment.when);
        }
        std::cout << moment.what << ": " << (landed ? "killed there" : "not reached") << "\n";
        start();
        EXPECT_EQ(keptIds(), expected);
        EXPECT_EQ(scratches(), std::vector<std::string>{});
        EXPECT_EQ(*readWholeFile(conf), machine());
        NetworkJournal journal(stateDir, scope);
        ASSERT_EQ(journal.load(), "");
        EXPECT_TRUE(journal.empty());
    }
}

}  // namespace
}  // namespace quorvane::helper::net
