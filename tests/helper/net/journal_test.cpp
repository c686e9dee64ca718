// The journal on disk and its replay: what a crash at any point leaves is undone exactly, and
// nothing planted in the state directory is read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "helper/net/journaled_changes.h"
#include "helper/net/network_journal.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route_protocol.h"

namespace quorvane::helper::net {
namespace {

using testing::FakeNetSystem;

Route tagged(const char* cidr, const char* gateway, const char* interface) {
    return *routeFromItem(cidr, gateway, interface);
}

class JournalTest : public ::testing::Test {
 protected:
    void SetUp() override {
        base = std::filesystem::temp_directory_path() / ("qv-journal-" + std::to_string(getpid()));
        std::filesystem::create_directories(base);
        std::filesystem::permissions(base, std::filesystem::perms::owner_all);
        stateDir = (base / "state").string();
        conf = (base / "resolv.conf").string();
        std::ofstream(conf) << original;
        foreign = tagged("0.0.0.0/0", "192.168.1.1", "eth0");
        foreign.protocol = 4;
        system.table.push_back(foreign);
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    // What the next start does with whatever the journal holds.
    void replay() {
        NetworkJournal journal(stateDir);
        EXPECT_EQ(journal.load(), "");
        ResolvConfDns dns(conf);
        JournaledChanges changes(system, dns, journal);
        for (const auto& undone : changes.undoAll(true)) {
            EXPECT_TRUE(undone.result.done) << undone.result.note;
        }
        EXPECT_TRUE(journal.empty());
    }

    std::filesystem::path base;
    std::string stateDir;
    std::string conf;
    const std::string original = "search lan\nnameserver 192.168.1.53\n";
    FakeNetSystem system;
    Route foreign;
};

TEST_F(JournalTest, EntriesSurviveInOrderAndForgottenOnesStayForgotten) {
    {
        NetworkJournal journal(stateDir);
        std::vector<JournalEntry> entries(3);
        entries[0].kind = ChangeKind::Interface;
        entries[0].name = "utun9";
        entries[1].route = tagged("10.0.0.0/8", "", "utun9");
        entries[2].kind = ChangeKind::ResolvConf;
        entries[2].name = conf;
        entries[2].saved = std::string("a\0\xff", 3);  // any bytes, not only UTF-8
        entries[2].written = "nameserver 10.8.0.53\n";
        ASSERT_EQ(journal.record(entries), "");
        EXPECT_EQ(entries[2].id, 3u);
        ASSERT_EQ(journal.forget({2}), "");
    }
    // A crash while writing leaves a torn last line.
    std::ofstream(stateDir + "/network-journal", std::ios::app) << R"({"id":9,"kind":"rou)";

    NetworkJournal reread(stateDir);
    ASSERT_EQ(reread.load(), "");
    const auto pending = reread.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].name, "utun9");
    EXPECT_EQ(pending[1].saved, std::string("a\0\xff", 3));
    EXPECT_EQ(pending[1].written, "nameserver 10.8.0.53\n");
    std::vector<JournalEntry> more(1);
    more[0].route = tagged("10.0.0.0/8", "", "utun9");
    ASSERT_EQ(reread.record(more), "");
    EXPECT_EQ(more[0].id, 4u);  // ids go on after the ones read
}

// Each step of a session's set-up is a point where the helper may die: the journal written but
// the change not applied, or applied with the next one not yet recorded.
TEST_F(JournalTest, ReplayAfterACrashAtAnyStepRestoresTableAndResolvConf) {
    const auto before = system.routes();
    enum Crash { AfterRecordingRoute, AfterAddingRoute, AfterRecordingDns, AfterWritingDns };
    // Runs a session's first steps up to the crash; the objects go as the process does.
    auto runUntil = [&](Crash crash) {
        NetworkJournal journal(stateDir);
        ResolvConfDns dns(conf);
        std::vector<JournalEntry> entries(1);
        entries[0].route = tagged("203.0.113.10/32", "192.168.1.1", "eth0");
        ASSERT_EQ(journal.record(entries), "");
        if (crash == AfterRecordingRoute) {
            return;
        }
        ASSERT_EQ(system.addRoute(entries[0].route), 0);
        if (crash == AfterAddingRoute) {
            return;
        }
        std::string error;
        auto change = dns.plan("utun9", {"10.8.0.53"}, &error);
        ASSERT_TRUE(change) << error;
        std::vector<JournalEntry> dnsEntries{*change};
        ASSERT_EQ(journal.record(dnsEntries), "");
        if (crash == AfterRecordingDns) {
            return;
        }
        ASSERT_EQ(dns.apply(*change), "");
    };
    for (const Crash crash :
         {AfterRecordingRoute, AfterAddingRoute, AfterRecordingDns, AfterWritingDns}) {
        runUntil(crash);
        replay();
        EXPECT_EQ(system.routes(), before) << crash;
        EXPECT_EQ(*readWholeFile(conf), original) << crash;
    }
}

TEST_F(JournalTest, PresentRoutesCountAsAddedButAreNotUndone) {
    NetworkJournal journal(stateDir);
    testing::FakeDns dns;
    JournaledChanges changes(system, dns, journal);
    auto theirs = tagged("10.0.0.0/8", "", "utun9");
    theirs.protocol = 4;
    system.table.push_back(theirs);
    auto clash = tagged("128.0.0.0/1", "192.168.1.1", "eth0");
    clash.protocol = 4;
    system.table.push_back(clash);
    const auto before = system.routes();

    const auto results =
        changes.addRoutes({tagged("10.0.0.0/8", "", "utun9"), tagged("128.0.0.0/1", "", "utun9"),
                           tagged("100.64.0.0/10", "", "utun9")});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].present);
    EXPECT_EQ(results[0].error, 0);
    EXPECT_EQ(results[1].error, -EEXIST);  // there, but through another way: a failure
    EXPECT_EQ(results[2].error, 0);
    EXPECT_EQ(journal.pending().size(), 1u);
    changes.undoAll();
    EXPECT_EQ(system.routes(), before);
}

// Whatever sits at the journal's path or in place of the directory is left alone and never
// replayed; changes are then refused rather than made without a journal.
TEST_F(JournalTest, PlantedFilesAreNeitherReadNorWritten) {
    const std::string secret = (base / "secret").string();
    const std::string secretBytes = R"({"id":1,"kind":"service","name":"/etc/passwd"})"
                                    "\n";
    const std::string journalPath = stateDir + "/network-journal";
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"link to another file",
         [&] {
             std::filesystem::create_directory(stateDir);
             std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all);
             std::filesystem::create_symlink(secret, journalPath);
         }},
        {"directory in its place",
         [&] {
             std::filesystem::create_directories(journalPath);
             std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all);
         }},
        {"second name of another file",
         [&] {
             std::filesystem::create_directory(stateDir);
             std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all);
             std::filesystem::create_hard_link(secret, journalPath);
         }},
        {"directory writable by others",
         [&] {
             std::filesystem::create_directory(stateDir);
             std::filesystem::permissions(stateDir, std::filesystem::perms::all);
             std::filesystem::copy_file(secret, journalPath);
         }},
        {"directory that is a link",
         [&] {
             std::filesystem::create_directory(base / "elsewhere");
             std::filesystem::permissions(base / "elsewhere", std::filesystem::perms::owner_all);
             std::filesystem::copy_file(secret, base / "elsewhere" / "network-journal");
             std::filesystem::create_directory_symlink(base / "elsewhere", stateDir);
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(stateDir);
        std::filesystem::remove_all(base / "elsewhere");
        std::ofstream(secret, std::ios::trunc) << secretBytes;
        c.plant();
        NetworkJournal journal(stateDir);
        EXPECT_NE(journal.load(), "") << c.what;
        EXPECT_TRUE(journal.empty()) << c.what;
        std::vector<JournalEntry> entries(1);
        entries[0].route = tagged("10.0.0.0/8", "", "utun9");
        EXPECT_NE(journal.record(entries), "") << c.what;
        EXPECT_EQ(*readWholeFile(secret), secretBytes) << c.what;
    }
}

}  // namespace
}  // namespace quorvane::helper::net
