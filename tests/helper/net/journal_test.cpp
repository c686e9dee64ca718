// The journal on disk and its replay: what a crash at any point leaves is undone exactly, and
// nothing planted in the state directory is read or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/manual_scheduler.h"
#include "fakes.h"
#include "helper/net/journaled_changes.h"
#include "helper/net/network_journal.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/route_protocol.h"
#include "helper/net/utun_network_setup.h"
#include "journal_fixture.h"

namespace quorvane::helper::net {
namespace {

// Read back, only what the replay must undo one by one is held: the resolver file's bytes and
// the service records. Routes are left to the start-up sweep, and an interface went with the
// helper that made it.
TEST_F(JournalTest, EntriesSurviveInOrderAndForgottenOnesStayForgotten) {
    {
        NetworkJournal journal(stateDir, scope);
        std::vector<JournalEntry> entries(5);
        entries[0].kind = ChangeKind::Interface;
        entries[0].name = "utun9";
        entries[1].route = tagged("10.0.0.0/8", "", "utun9");
        entries[2].kind = ChangeKind::ServiceRecord;
        entries[2].name = runDir + "/YELTO-utun9";
        entries[3].kind = ChangeKind::ResolvConf;
        entries[3].name = conf;
        entries[3].saved = std::string("a\0\xff", 3);  // any bytes, not only UTF-8
        entries[3].written = "nameserver 10.8.0.53\n";
        entries[4].kind = ChangeKind::ServiceRecord;
        entries[4].name = runDir + "/YELTO-utun10";
        ASSERT_EQ(journal.record(entries), "");
        EXPECT_EQ(entries[4].id, 5u);
        ASSERT_EQ(journal.forget({3}), "");
        EXPECT_EQ(journal.pending().size(), 4u);  // this helper's own are all held
    }
    // A crash while writing leaves a torn last line.
    std::ofstream(stateDir + "/network-journal", std::ios::app) << R"({"id":9,"kind":"rou)";

    NetworkJournal reread(stateDir, scope);
    std::vector<std::string> notes;
    ASSERT_EQ(reread.load([&](const std::string& text) { notes.push_back(text); }), "");
    const auto pending = reread.pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].saved, std::string("a\0\xff", 3));
    EXPECT_EQ(pending[0].written, "nameserver 10.8.0.53\n");
    EXPECT_EQ(pending[1].name, runDir + "/YELTO-utun10");
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "journal read: 1 route entries left to the start-up sweep, 1 interface entries "
                  "gone with their interface, 1 unreadable lines passed over"}));
    std::vector<JournalEntry> more(1);
    more[0].route = tagged("10.0.0.0/8", "", "utun9");
    ASSERT_EQ(reread.record(more), "");
    EXPECT_EQ(more[0].id, 6u);  // ids go on after the ones read

    // The file now holds what was held and what came since; reading it again drops nothing.
    NetworkJournal third(stateDir, scope);
    notes.clear();
    ASSERT_EQ(third.load([&](const std::string& text) { notes.push_back(text); }), "");
    EXPECT_EQ(third.pending().size(), 2u);
    EXPECT_EQ(
        notes,
        (std::vector<std::string>{"journal read: 1 route entries left to the start-up sweep"}));
}

// Each step of a session's set-up is a point where the helper may die: the journal written but
// the change not applied, or applied with the next one not yet recorded.
TEST_F(JournalTest, ReplayAfterACrashAtAnyStepRestoresTableAndResolvConf) {
    const auto before = system.routes();
    enum Crash { AfterRecordingRoute, AfterAddingRoute, AfterRecordingDns, AfterWritingDns };
    // Runs a session's first steps up to the crash; the objects go as the process does.
    auto runUntil = [&](Crash crash) {
        NetworkJournal journal(stateDir, scope);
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
        auto change = dns.plan("utun9", {"10.8.0.53"}, nullptr, &error);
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
    NetworkJournal journal(stateDir, scope);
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
        NetworkJournal journal(stateDir, scope);
        EXPECT_NE(journal.load(), "") << c.what;
        EXPECT_TRUE(journal.empty()) << c.what;
        std::vector<JournalEntry> entries(1);
        entries[0].route = tagged("10.0.0.0/8", "", "utun9");
        EXPECT_NE(journal.record(entries), "") << c.what;
        EXPECT_EQ(*readWholeFile(secret), secretBytes) << c.what;
    }
}

// The resolver file as the helper rewrites it; a resolved link's revert is only counted.
class CountingResolvConf : public ResolvConfDns {
 public:
    using ResolvConfDns::ResolvConfDns;
    UndoResult undo(const JournalEntry& change) override {
        if (change.kind == ChangeKind::ResolvedLink) {
            ++linkReverts;
            return {};
        }
        return ResolvConfDns::undo(change);
    }
    int linkReverts = 0;
};

// Lines planted in the journal by someone who can write the state directory (or a damaged
// disk): the start-up clean-up undoes only what can be the helper's own, and each of the rest
// leaves what it names untouched.
TEST_F(JournalTest, PlantedLinesUndoNothingButTheHelpersOwn) {
    const std::string victim = (base / "victim").string();
    const std::string victimBytes = "precious\n";
    std::ofstream(victim) << victimBytes;
    std::filesystem::create_directory(base / "elsewhere");
    const std::string recordElsewhere = (base / "elsewhere" / "YELTO-utun9").string();
    std::ofstream(recordElsewhere) << "{}";
    const std::string lock = runDir + "/helper.lock";
    std::ofstream(lock) << "";
    const std::string linkedRecord = runDir + "/YELTO-utun10";
    std::filesystem::create_symlink(victim, linkedRecord);
    system.linkList.push_back({"utun9", true, true});  // someone else's now
    const auto exists = [](const std::string& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    };
    const auto victimIntact = [&] { return *readWholeFile(victim) == victimBytes; };

    struct Case {
        std::string what;
        JournalEntry entry;
        std::function<bool()> untouched;
        bool foreign = true;  // dropped with a note
    };
    std::vector<Case> cases;
    for (const unsigned protocol : {0u, 1u, 2u, 3u, 4u, 16u, 255u}) {
        Route theirs =
            tagged(("10." + std::to_string(protocol) + ".0.0/16").c_str(), "192.168.1.1", "eth0");
        theirs.protocol = static_cast<uint8_t>(protocol);
        system.table.push_back(theirs);
        JournalEntry entry;
        entry.route = theirs;
        cases.push_back({"route proto " + std::to_string(protocol), entry, [this, theirs] {
                             const auto all = system.routes();
                             return std::find(all.begin(), all.end(), theirs) != all.end();
                         }});
    }
    JournalEntry defaultRoute;
    defaultRoute.route = foreign;
    cases.push_back({"the default route", defaultRoute, [this] {
                         const auto all = system.routes();
                         return std::find(all.begin(), all.end(), foreign) != all.end();
                     }});
    cases.push_back({"resolv.conf entry naming another file with its bytes",
                     named(ChangeKind::ResolvConf, victim, "owned\n", victimBytes), victimIntact});
    cases.push_back({"resolv.conf entry reaching another file through ..",
                     named(ChangeKind::ResolvConf, runDir + "/../victim", "owned\n", victimBytes),
                     victimIntact});
    cases.push_back({"service entry outside the runtime directory",
                     named(ChangeKind::ServiceRecord, victim), victimIntact});
    cases.push_back({"service entry climbing out with ..",
                     named(ChangeKind::ServiceRecord, runDir + "/../victim"), victimIntact});
    cases.push_back({"service entry of a record's name in another directory",
                     named(ChangeKind::ServiceRecord, recordElsewhere),
                     [&] { return exists(recordElsewhere); }});
    cases.push_back({"service entry naming the helper's lock",
                     named(ChangeKind::ServiceRecord, lock), [&] { return exists(lock); }});
    cases.push_back({"service entry of a record's name that is a link",
                     named(ChangeKind::ServiceRecord, linkedRecord),
                     [&] { return exists(linkedRecord) && victimIntact(); }, false});
    cases.push_back({"interface entry naming the uplink", named(ChangeKind::Interface, "eth0"),
                     [this] { return system.downed.empty(); }});
    cases.push_back({"the crashed helper's interface, a name someone else has now",
                     named(ChangeKind::Interface, "utun9"),
                     [this] { return system.downed.empty(); }, false});
    CountingResolvConf dns(conf);
    cases.push_back({"resolved entry naming the uplink", named(ChangeKind::ResolvedLink, "eth0"),
                     [&] { return dns.linkReverts == 0; }});
    cases.push_back({"the crashed helper's resolved link", named(ChangeKind::ResolvedLink, "utun9"),
                     [&] { return dns.linkReverts == 0; }, false});

    // Beside them, what the crashed helper did: a route, the resolver file, its record.
    const Route ours = tagged("198.18.0.0/15", "192.168.1.1", "eth0");
    system.table.push_back(ours);
    const std::string written = "nameserver 10.8.0.53\n";
    std::ofstream(conf, std::ios::trunc) << written;
    std::ofstream(runDir + "/YELTO-utun9") << "{}";
    makeOwnDirectory(stateDir);
    {
        std::ofstream journal(stateDir + "/network-journal");
        uint64_t id = 1;
        journal << lineOf(named(ChangeKind::ResolvConf, conf, original, written), id++);
        JournalEntry ourRoute;
        ourRoute.route = ours;
        journal << lineOf(ourRoute, id++);
        journal << lineOf(named(ChangeKind::ServiceRecord, runDir + "/YELTO-utun9"), id++);
        for (const auto& c : cases) {
            journal << lineOf(c.entry, id++);
        }
    }

    testing::RecordingReporter reporter;
    ManualScheduler scheduler;
    UtunNetworkSetup setup(system, dns, reporter, scheduler, runDir, stateDir);
    setup.cleanUpLeftovers();

    for (const auto& c : cases) {
        EXPECT_TRUE(c.untouched()) << c.what;
    }
    const auto foreignCount =
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.foreign; });
    EXPECT_EQ(reporter.countStartingWith("journal entry dropped: "), foreignCount);
    const auto all = system.routes();
    EXPECT_EQ(std::count(all.begin(), all.end(), ours), 0);
    EXPECT_EQ(*readWholeFile(conf), original);
    EXPECT_FALSE(exists(runDir + "/YELTO-utun9"));
    EXPECT_EQ(*readWholeFile(stateDir + "/network-journal"), "");
}

// Makes every further read of this process's descriptors open on path fail (EISDIR): each
// becomes a descriptor of a directory.
void failReadsOf(const std::string& path) {
    const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    int replaced = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == path) {
            ASSERT_GE(::dup2(directory, std::stoi(fd.path().filename().string())), 0);
            ++replaced;
        }
    }
    ::close(directory);
    EXPECT_EQ(replaced, 1);
}

// A journal whose reading fails partway is a journal of unknown content: nothing of what was
// read before the failure is undone, set aside or named, and the file, with what lies past the
// failed read, stays as it was for a start that can read it, which then keeps what it sets aside
// once.
TEST_F(JournalTest, AJournalWhoseReadingFailsPartwayIsNeitherReplayedNorWritten) {
    const std::string written = "nameserver 10.8.0.53\n";
    std::ofstream(conf, std::ios::trunc) << written;
    makeOwnDirectory(stateDir);
    const std::string path = stateDir + "/network-journal";
    const std::string setAside = stateDir + "/" + NetworkJournal::kSetAsideFileName;
    // With the resolver file, records of units 0-39 are 41 targets: 9 are beyond the bound.
    constexpr int kRecords = 40;
    constexpr int kBeyond = kRecords + 1 - static_cast<int>(HeldEntries::kMaxTargets);
    {
        std::ofstream journal(path);
        uint64_t id = 1;
        journal << lineOf(named(ChangeKind::ResolvConf, conf, original, written), id++);
        for (int unit = 0; unit < kRecords; ++unit) {
            const auto record = runDir + "/YELTO-utun" + std::to_string(unit);
            journal << lineOf(named(ChangeKind::ServiceRecord, record), id++);
        }
        // Dropped with a note: the moment the reads start to fail.
        journal << lineOf(named(ChangeKind::ServiceRecord, (base / "victim").string()), id++);
        // Far more than one read's worth, so that the failure falls within the file.
        JournalEntry route;
        for (int i = 0; i < 2000; ++i) {
            route.route = tagged("10.0.0.0/8", "", "utun9");
            route.route.destination += static_cast<uint32_t>(i) << 8;
            journal << lineOf(route, id++);
        }
        journal << lineOf(named(ChangeKind::ServiceRecord, runDir + "/YELTO-utun9"), id++);
    }
    ASSERT_GT(std::filesystem::file_size(path), 128u * 1024);
    const auto before = readWholeFile(path);

    testing::HookedReporter reporter;
    bool failed = false;
    reporter.hook = [&](const std::string& text) {
        if (!failed && text.rfind("journal entry dropped: ", 0) == 0) {
            failed = true;
            failReadsOf(path);
        }
    };
    ManualScheduler scheduler;
    ResolvConfDns dns(conf);
    UtunNetworkSetup setup(system, dns, reporter, scheduler, runDir, stateDir);
    setup.cleanUpLeftovers();

    ASSERT_TRUE(failed);
    EXPECT_EQ(reporter.countStartingWith("journal not replayed: " + path + ": "), 1);
    EXPECT_EQ(*readWholeFile(conf), written);  // read before the failure, and still not undone
    EXPECT_TRUE(readWholeFile(path) == before) << "the journal was changed";
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    auto& journal = setup.changes().journal();
    EXPECT_TRUE(journal.empty());
    std::vector<JournalEntry> more(1);
    more[0].route = tagged("10.0.0.0/8", "", "utun9");
    EXPECT_NE(journal.record(more), "");
    EXPECT_EQ(journal.forget({1}), path + ": refused, not written");
    EXPECT_TRUE(readWholeFile(path) == before) << "the journal was written";
    // Entries set aside are named once the whole file is read (an undone mark further on would
    // take them back): a reading that failed names none.
    EXPECT_EQ(reporter.countStartingWith("journal entry beyond the bound not undone: "), 0);
    EXPECT_FALSE(std::filesystem::exists(setAside));
    EXPECT_FALSE(std::filesystem::exists(setAside + ".new"));

    testing::RecordingReporter nextReporter;
    UtunNetworkSetup next(system, dns, nextReporter, scheduler, runDir, stateDir);
    next.cleanUpLeftovers();
    EXPECT_EQ(*readWholeFile(conf), original);
    const std::string tally =
        std::to_string(kBeyond) + " entries beyond the bound not undone, kept in " + setAside;
    const auto texts = nextReporter.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& text) {
                                return text.rfind("journal read: ", 0) == 0 &&
                                       text.find(tally) != std::string::npos;
                            }),
              1);
    const auto kept = readWholeFile(setAside);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::count(kept->begin(), kept->end(), '\n'), kBeyond);
    EXPECT_FALSE(std::filesystem::exists(setAside + ".new"));
}

// The journal's file of any size or shape is read a line at a time: a line of hundreds of MB (a
// sparse stretch of the file) is passed over, whatever follows it is still read, routes are only
// counted, and no more than the bound of entries is held. The file is then rewritten small.
TEST_F(JournalTest, HugeOrEndlessJournalIsReadInBoundedMemory) {
    makeOwnDirectory(stateDir);
    const std::string path = stateDir + "/network-journal";
    constexpr off_t kHole = 300 << 20;
    constexpr size_t kRoutes = 20000;
    constexpr size_t kRecords = HeldEntries::kMaxTargets + 8;
    const JournalEntry resolv = named(ChangeKind::ResolvConf, conf, original, "x\n");
    const struct {
        const char* what;
        std::function<void(std::ofstream&)> write;
        size_t held;
        std::string read;
    } cases[] = {
        {"a sparse line of hundreds of MB between two entries",
         [&](std::ofstream& out) {
             out << lineOf(resolv, 1);
             out.seekp(kHole, std::ios::cur);
             out << "\n" << lineOf(named(ChangeKind::ServiceRecord, runDir + "/YELTO-utun9"), 2);
         },
         2, "1 over-long lines passed over"},
        {"a sparse file without a line feed",
         [&](std::ofstream& out) {
             out.seekp(kHole - 1);
             out << " ";
         },
         0, "1 over-long lines passed over"},
        {"many routes, most of them undone",
         [&](std::ofstream& out) {
             JournalEntry route;
             for (size_t i = 0; i < kRoutes; ++i) {
                 route.route = tagged("10.0.0.0/8", "", "utun9");
                 route.route.destination += static_cast<uint32_t>(i) << 8;
                 out << lineOf(route, i + 1);
             }
             for (size_t i = 0; i < kRoutes / 2; ++i) {
                 out << nlohmann::json{{"undone", i + 1}}.dump() << "\n";
             }
             out << lineOf(resolv, kRoutes + 1);
         },
         1, "20000 route entries left to the start-up sweep"},
        {"more records than the bound",
         [&](std::ofstream& out) {
             for (size_t i = 0; i < kRecords; ++i) {
                 const auto name = runDir + "/YELTO-utun" + std::to_string(i);
                 out << lineOf(named(ChangeKind::ServiceRecord, name), i + 1);
             }
         },
         HeldEntries::kMaxTargets,
         "8 entries beyond the bound not undone, kept in " + stateDir + "/" +
             NetworkJournal::kSetAsideFileName},
    };
    for (const auto& c : cases) {
        {
            std::ofstream out(path, std::ios::trunc | std::ios::binary);
            c.write(out);
        }
        NetworkJournal journal(stateDir, scope);
        std::vector<std::string> notes;
        EXPECT_EQ(journal.load([&](const std::string& text) { notes.push_back(text); }), "")
            << c.what;
        EXPECT_EQ(journal.pending().size(), c.held) << c.what;
        // Besides the tally, each entry set aside is named (TargetsBeyondTheBoundAreLoggedAndKept
        // checks those).
        std::erase_if(notes, [](const std::string& text) {
            return text.rfind("journal entry beyond the bound", 0) == 0;
        });
        EXPECT_EQ(notes, (std::vector<std::string>{"journal read: " + c.read})) << c.what;
        EXPECT_LT(std::filesystem::file_size(path), 64u * 1024) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path + ".new")) << c.what;
    }
}

// Earlier sessions' changes of the resolver file, each starting from what the one before wrote,
// none undone (left by an older helper that built each text on the last; this one never writes
// such a chain). The start-up clean-up writes back the machine's bytes, those of the newest
// change that did not start from a tunnel's text, while the file holds a tunnel's text or a
// torn start of one; another writer's bytes are left alone.
TEST_F(JournalTest, AChainOfResolverChangesIsRestoredToTheMachinesBytes) {
    const std::string other = "nameserver 192.0.2.1\n";     // another writer's, inside the chain
    const std::string later = "nameserver 198.51.100.7\n";  // another writer's, after it
    enum class InFile { Newest, OnlyRecorded, Torn, Undone, Link, TornLink, ChangedSince };
    struct Case {
        const char* what;
        int length;
        InFile inFile;
        int link = 0;               // Link, TornLink: the change whose written bytes the file holds
        int brokenAfter = 0;        // the change after this one starts from another writer's bytes
        int period = 0;             // the chain writes the same bytes again every period changes
        bool fromOther = false;     // what comes back is the other writer's bytes, not the oldest
        bool anotherNoted = false;  // the replay finds another writer's bytes and says so
    };
    const Case cases[] = {
        {.what = "40 changes", .length = 40, .inFile = InFile::Newest},
        {.what = "1,000 changes", .length = 1000, .inFile = InFile::Newest},
        {.what = "the newest recorded, not written", .length = 40, .inFile = InFile::OnlyRecorded},
        {.what = "the newest written in part", .length = 40, .inFile = InFile::Torn},
        {.what = "the newest undone and marked", .length = 40, .inFile = InFile::Undone},
        {.what = "the file at the 19th of 30", .length = 30, .inFile = InFile::Link, .link = 19},
        {.what = "the file at the first", .length = 30, .inFile = InFile::Link, .link = 1},
        {.what = "the file at the one before the newest",
         .length = 30,
         .inFile = InFile::Link,
         .link = 29},
        {.what = "the file at the 500th of 1,000",
         .length = 1000,
         .inFile = InFile::Link,
         .link = 500},
        {.what = "the 19th written in part", .length = 30, .inFile = InFile::TornLink, .link = 19},
        {.what = "a cycle A->B->A->B..., the file at A",
         .length = 40,
         .inFile = InFile::Link,
         .link = 1,
         .period = 2},
        {.what = "a cycle A->B->A->B..., the file at B",
         .length = 40,
         .inFile = InFile::Link,
         .link = 2,
         .period = 2},
        {.what = "a cycle A->B->C->A..., the file at A, neither the newest nor the one before",
         .length = 30,
         .inFile = InFile::Link,
         .link = 1,
         .period = 3},
        {.what = "another writer after the 20th: its bytes come back",
         .length = 40,
         .inFile = InFile::Newest,
         .brokenAfter = 20,
         .fromOther = true,
         .anotherNoted = true},
        {.what = "another writer after the 20th, the file at the 30th: its bytes come back",
         .length = 40,
         .inFile = InFile::Link,
         .link = 30,
         .brokenAfter = 20,
         .fromOther = true,
         .anotherNoted = true},
        {.what = "another writer after the 20th, the file at the 10th, before it",
         .length = 40,
         .inFile = InFile::Link,
         .link = 10,
         .brokenAfter = 20,
         .fromOther = true,
         .anotherNoted = true},
        {.what = "another writer after the chain: its bytes stay",
         .length = 40,
         .inFile = InFile::ChangedSince,
         .anotherNoted = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto writtenBy = [&](int k) {
            return tunnelDns(c.period == 0 ? k : (k - 1) % c.period + 1);
        };
        std::filesystem::remove_all(stateDir);
        makeOwnDirectory(stateDir);
        {
            std::ofstream journal(stateDir + "/network-journal");
            for (int k = 1; k <= c.length; ++k) {
                const std::string saved =
                    k == 1 ? original : (k == c.brokenAfter + 1 ? other : writtenBy(k - 1));
                journal << lineOf(named(ChangeKind::ResolvConf, conf, saved, writtenBy(k)), k);
            }
            if (c.inFile == InFile::Undone) {
                journal << R"({"undone":)" << c.length << "}\n";
            }
        }
        const auto link = writtenBy(c.link);
        const std::map<InFile, std::string> inFile = {
            {InFile::Newest, writtenBy(c.length)},
            {InFile::OnlyRecorded, writtenBy(c.length - 1)},
            {InFile::Torn, writtenBy(c.length).substr(0, 20)},
            {InFile::Undone, writtenBy(c.length - 1)},
            {InFile::Link, link},
            // Past the start every change writes, so a start of this change's bytes alone.
            {InFile::TornLink, link.substr(0, link.size() - 3)},
            {InFile::ChangedSince, later},
        };
        std::ofstream(conf, std::ios::trunc) << inFile.at(c.inFile);

        testing::RecordingReporter reporter;
        ManualScheduler scheduler;
        ResolvConfDns dns(conf);
        UtunNetworkSetup setup(system, dns, reporter, scheduler, runDir, stateDir);
        setup.cleanUpLeftovers();

        const std::string restored =
            c.inFile == InFile::ChangedSince ? later : (c.fromOther ? other : original);
        EXPECT_EQ(*readWholeFile(conf), restored);
        EXPECT_EQ(
            reporter.countStartingWith("replay: " + conf + " was changed by another writer") > 0,
            c.anotherNoted);
        EXPECT_EQ(reporter.countStartingWith("journal read: "), 0);
        EXPECT_TRUE(setup.changes().journal().empty());
        EXPECT_EQ(*readWholeFile(stateDir + "/network-journal"), "");
        EXPECT_FALSE(std::filesystem::exists(stateDir + "/" + NetworkJournal::kSetAsideFileName));
    }
}

// Journals written line by line in a short hand: "r ID SAVED WRITTEN" a change of the resolver
// file ("s0" its bytes before any session, "wN" what the N-th session wrote), "s ID N" the
// service record of utunN, "u ID" an undone mark, "chain FROM TO" the resolver changes FROM..TO,
// each from what the one before wrote, "s* FROM TO" records FROM..TO (id and unit alike), "u*
// FROM TO" their undone marks. Whatever undone marks took away and wherever ids stand, the start
// undoes exactly what is pending: the resolver file comes back to its bytes from before the
// oldest change while it holds what one of them wrote, and is left as it is otherwise, never at
// bytes a change in between wrote. What is set aside and undone later in the file is neither
// reported nor kept.
TEST_F(JournalTest, WhatIsPendingAfterEveryUndoneMarkIsUndoneExactly) {
    const std::string setAside = stateDir + "/" + NetworkJournal::kSetAsideFileName;
    const auto bytesOf = [&](const std::string& token) {
        return token == "s0" ? original : tunnelDns(std::stoi(token.substr(1)));
    };
    const auto record = [&](int unit) { return runDir + "/YELTO-utun" + std::to_string(unit); };
    const std::vector<std::string> outOfOrder = {"r 3 w2 w3", "r 1 s0 w1", "r 5 w4 w5", "r 2 w1 w2",
                                                 "r 4 w3 w4"};
    const int kLong = static_cast<int>(HeldEntries::kMaxEntries) + 10;
    std::vector<uint64_t> beyondMemory;  // the chain's changes after those memory holds
    for (int k = static_cast<int>(HeldEntries::kMaxEntries) + 1; k <= kLong; ++k) {
        beyondMemory.push_back(static_cast<uint64_t>(k));
    }
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::string inFile;                  // the resolver file's bytes at the start
        std::string restored;                // and after it
        std::vector<uint64_t> keptIds = {};  // the ids set aside for the administrator
        bool anotherNoted = false;
    } cases[] = {
        {"a chain whose newer links were undone, then one more change from the oldest link",
         {"r 1 s0 w1", "r 2 w1 w2", "r 3 w2 w3", "u 3", "u 2", "r 4 w1 w4"},
         "w4",
         "s0"},
        {"the same without the third change",
         {"r 1 s0 w1", "r 2 w1 w2", "u 2", "r 4 w1 w4"},
         "w4",
         "s0"},
        {"the first link undone, the rest a chain of its own: the machine's bytes are gone",
         {"r 1 s0 w1", "r 2 w1 w2", "r 3 w2 w3", "u 1"},
         "w3",
         "w3"},
        {"a chain of 3,000 whose 800 oldest were undone: left as it is, never at the gap",
         {"chain 1 3000", "u* 1 800"},
         "w3000",
         "w3000"},
        {"ids out of order", outOfOrder, "w5", "s0"},
        {"ids out of order, the file at a link in between", outOfOrder, "w3", "s0"},
        {"entries set aside beyond the bound and undone later",
         {"s* 1 32", "r 33 s0 w1", "s 34 100", "u 33", "u 34"},
         "s0",
         "s0"},
        {"a target set aside, undone, then pending again once there is room",
         {"s* 1 32", "r 33 s0 w9", "u 33", "u* 1 32", "r 34 s0 w1"},
         "w1",
         "s0"},
        {"set aside while beyond the bound, not undone",
         {"s* 1 32", "r 33 s0 w1", "s 34 100", "u 34"},
         "w1",
         "w1",
         {33}},
        {"a chain longer than memory holds: restored, its newest changes kept",
         {"chain 1 " + std::to_string(kLong)},
         "w" + std::to_string(kLong),
         "s0",
         beyondMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(stateDir);
        makeOwnDirectory(stateDir);
        {
            std::ofstream journal(stateDir + "/network-journal");
            for (const auto& line : c.lines) {
                std::istringstream words(line);
                std::string kind;
                std::vector<std::string> args;
                words >> kind;
                for (std::string word; words >> word;) {
                    args.push_back(word);
                }
                const auto number = [&](size_t i) { return std::stoi(args.at(i)); };
                if (kind == "r") {
                    journal << lineOf(
                        named(ChangeKind::ResolvConf, conf, bytesOf(args[1]), bytesOf(args[2])),
                        number(0));
                } else if (kind == "s") {
                    journal << lineOf(named(ChangeKind::ServiceRecord, record(number(1))),
                                      number(0));
                } else if (kind == "u") {
                    journal << R"({"undone":)" << number(0) << "}\n";
                } else {
                    for (int k = number(0); k <= number(1); ++k) {
                        if (kind == "chain") {
                            const auto saved = k == 1 ? original : tunnelDns(k - 1);
                            journal << lineOf(
                                named(ChangeKind::ResolvConf, conf, saved, tunnelDns(k)), k);
                        } else if (kind == "s*") {
                            journal << lineOf(named(ChangeKind::ServiceRecord, record(k)), k);
                        } else {
                            journal << R"({"undone":)" << k << "}\n";
                        }
                    }
                }
            }
        }
        std::ofstream(conf, std::ios::trunc) << bytesOf(c.inFile);

        testing::RecordingReporter reporter;
        ManualScheduler scheduler;
        ResolvConfDns dns(conf);
        UtunNetworkSetup setup(system, dns, reporter, scheduler, runDir, stateDir);
        setup.cleanUpLeftovers();

        EXPECT_EQ(*readWholeFile(conf), bytesOf(c.restored));
        EXPECT_EQ(
            reporter.countStartingWith("replay: " + conf + " was changed by another writer") > 0,
            c.anotherNoted);
        EXPECT_TRUE(setup.changes().journal().empty());
        std::vector<uint64_t> keptIds;
        if (const auto kept = readWholeFile(setAside)) {
            std::istringstream lines(*kept);
            for (std::string line; std::getline(lines, line);) {
                const auto entry = entryFromJson(nlohmann::json::parse(line, nullptr, false));
                ASSERT_TRUE(entry) << line;
                keptIds.push_back(entry->id);
            }
        }
        EXPECT_EQ(keptIds, c.keptIds);
        EXPECT_EQ(
            reporter.countStartingWith("journal entry beyond the bound not undone"),
            static_cast<int>(std::min<size_t>(keptIds.size(), NetworkJournal::kNotedEntries)));
    }
}

// More targets with something pending than the bound: those beyond it are not undone, and
// nothing of them is lost. The log names each, and their lines are kept beside the journal for
// an administrator, where no start reads them again; where they cannot be kept there, they stay
// in the journal, and each start names them again. An undone mark frees its target's place as it
// is read, and a chain of changes takes one place however long.
TEST_F(JournalTest, TargetsBeyondTheBoundAreLoggedAndKept) {
    const std::string setAside = stateDir + "/" + NetworkJournal::kSetAsideFileName;
    const std::string victim = (base / "victim").string();
    const std::string victimBytes = "precious\n";
    const auto record = [&](int unit) { return runDir + "/YELTO-utun" + std::to_string(unit); };
    // A resolver chain of 40 (ids 1-40); records of units 0-19 (ids 41-60), of which 0-9 are
    // undone; records of units 20-49 (ids 61-90). Pending: the resolver file and 40 records, 41
    // targets, so the records of units 41-49 are beyond the bound.
    // machine: the resolver file's bytes before the chain.
    const auto writeJournal = [&](const std::string& machine) {
        makeOwnDirectory(stateDir);
        std::ofstream journal(stateDir + "/network-journal");
        for (int k = 1; k <= 40; ++k) {
            const std::string saved = k == 1 ? machine : tunnelDns(k - 1);
            journal << lineOf(named(ChangeKind::ResolvConf, conf, saved, tunnelDns(k)), k);
        }
        for (int unit = 0; unit < 20; ++unit) {
            journal << lineOf(named(ChangeKind::ServiceRecord, record(unit)), 41 + unit);
        }
        for (int unit = 0; unit < 10; ++unit) {
            journal << R"({"undone":)" << 41 + unit << "}\n";
        }
        for (int unit = 20; unit < 50; ++unit) {
            journal << lineOf(named(ChangeKind::ServiceRecord, record(unit)), 41 + unit);
        }
    };
    std::vector<std::string> beyond;
    for (int unit = 41; unit < 50; ++unit) {
        beyond.push_back("journal entry beyond the bound not undone: service " + record(unit) +
                         " (id " + std::to_string(41 + unit) + ")");
    }
    const auto start = [&] {
        auto reporter = std::make_unique<testing::RecordingReporter>();
        ManualScheduler scheduler;
        ResolvConfDns dns(conf);
        UtunNetworkSetup setup(system, dns, *reporter, scheduler, runDir, stateDir);
        setup.cleanUpLeftovers();
        return reporter;
    };
    const auto notesBeyond = [](testing::RecordingReporter& reporter) {
        std::vector<std::string> found;
        for (const auto& text : reporter.texts()) {
            if (text.rfind("journal entry beyond the bound", 0) == 0) {
                found.push_back(text);
            }
        }
        return found;
    };

    {
        SCOPED_TRACE("kept beside the journal");
        std::filesystem::remove_all(stateDir);
        writeJournal(original);
        std::ofstream(conf, std::ios::trunc) << tunnelDns(40);
        auto first = start();
        EXPECT_EQ(*readWholeFile(conf), original);
        EXPECT_EQ(notesBeyond(*first), beyond);
        EXPECT_EQ(first->countStartingWith("journal read: 9 entries beyond the bound not undone, "
                                           "kept in " +
                                           setAside),
                  1);
        const auto kept = readWholeFile(setAside);
        ASSERT_TRUE(kept);
        std::istringstream lines(*kept);
        int unit = 41;
        for (std::string line; std::getline(lines, line); ++unit) {
            const auto entry = entryFromJson(nlohmann::json::parse(line, nullptr, false));
            ASSERT_TRUE(entry) << line;
            EXPECT_EQ(entry->name, record(unit));
            EXPECT_EQ(entry->id, static_cast<uint64_t>(41 + unit));
        }
        EXPECT_EQ(unit, 50);
        EXPECT_EQ(*readWholeFile(stateDir + "/network-journal"), "");

        auto second = start();
        EXPECT_TRUE(notesBeyond(*second).empty());
        EXPECT_EQ(second->countStartingWith("journal read: "), 0);
        EXPECT_EQ(readWholeFile(setAside), kept);
    }
    {
        // The machine's file was empty, which reads as a torn start of any text: each change of
        // the chain is marked undone, so that no later start writes one of them back.
        SCOPED_TRACE("where they cannot be kept beside it");
        std::filesystem::remove_all(stateDir);
        writeJournal("");
        std::ofstream(victim) << victimBytes;
        std::filesystem::create_symlink(victim, setAside);
        std::ofstream(conf, std::ios::trunc) << tunnelDns(40);
        auto first = start();
        EXPECT_EQ(*readWholeFile(conf), "");
        EXPECT_EQ(notesBeyond(*first), beyond);
        EXPECT_EQ(first->countStartingWith(
                      "journal read: 9 entries beyond the bound not undone, left in the journal"),
                  1);
        EXPECT_EQ(*readWholeFile(victim), victimBytes);
        // The lines are still there, and so they are at the next start, which says so again.
        EXPECT_NE(readWholeFile(stateDir + "/network-journal")->find(record(49)),
                  std::string::npos);
        for (int later = 0; later < 2; ++later) {
            auto second = start();
            EXPECT_EQ(notesBeyond(*second), beyond);
            EXPECT_EQ(second->countStartingWith("replay: "), 0);
            EXPECT_EQ(*readWholeFile(conf), "");
            EXPECT_NE(readWholeFile(stateDir + "/network-journal")->find(record(49)),
                      std::string::npos);
            EXPECT_EQ(*readWholeFile(victim), victimBytes);
        }
    }
}

// Ids go up in the order of the changes and never wrap: a line with an id beyond any the journal
// gives is not the helper's, and the journal gives none beyond it, until it is emptied.
TEST_F(JournalTest, IdsNeverWrap) {
    makeOwnDirectory(stateDir);
    {
        std::ofstream journal(stateDir + "/network-journal");
        journal << lineOf(named(ChangeKind::ResolvConf, conf, original, tunnelDns(1)),
                          ~uint64_t{0} - 1);
        JournalEntry route;
        route.route = tagged("10.0.0.0/8", "", "utun9");
        route.route.protocol = kRouteProtocol;
        journal << lineOf(route, 5);
    }
    {
        NetworkJournal journal(stateDir, scope);
        std::vector<std::string> notes;
        ASSERT_EQ(journal.load([&](const std::string& text) { notes.push_back(text); }), "");
        EXPECT_TRUE(journal.empty());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("1 unreadable lines passed over"), std::string::npos) << notes[0];
        // The file was rewritten with nothing held: ids start again.
        std::vector<JournalEntry> entries(4, named(ChangeKind::Interface, "utun9"));
        ASSERT_EQ(journal.record(entries), "");
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].id, 1 + i);
        }
    }

    std::filesystem::remove_all(stateDir);
    makeOwnDirectory(stateDir);
    const std::string record = runDir + "/YELTO-utun9";
    std::ofstream(stateDir + "/network-journal")
        << lineOf(named(ChangeKind::ServiceRecord, record), NetworkJournal::kMaxId);
    NetworkJournal journal(stateDir, scope);
    ASSERT_EQ(journal.load(), "");
    ASSERT_EQ(journal.pending().size(), 1u);
    std::vector<JournalEntry> entries(1, named(ChangeKind::Interface, "utun9"));
    EXPECT_NE(journal.record(entries), "");
    ASSERT_EQ(journal.forget({NetworkJournal::kMaxId}), "");
    ASSERT_EQ(journal.record(entries), "");
    EXPECT_EQ(entries[0].id, 1u);
}

// What could never be read back, or is not the helper's, is never recorded, and so never made.
TEST_F(JournalTest, RecordRefusesWhatItCouldNotUndo) {
    Route theirs = tagged("10.0.0.0/8", "192.168.1.1", "eth0");
    theirs.protocol = 4;
    JournalEntry route;
    route.route = theirs;
    const struct {
        const char* what;
        JournalEntry entry;
    } cases[] = {
        {"a route of another protocol", route},
        {"another resolver file", named(ChangeKind::ResolvConf, base.string() + "/hosts")},
        {"a record outside the runtime directory",
         named(ChangeKind::ServiceRecord, stateDir + "/YELTO-utun9")},
        {"a resolver file too large for a line",
         named(ChangeKind::ResolvConf, conf, std::string(300 * 1024, 'a'),
               std::string(300 * 1024, 'b'))},
    };
    NetworkJournal journal(stateDir, scope);
    for (const auto& c : cases) {
        std::vector<JournalEntry> entries{named(ChangeKind::Interface, "utun9"), c.entry};
        EXPECT_NE(journal.record(entries), "") << c.what;
        EXPECT_TRUE(journal.empty()) << c.what;
    }
    const auto written = readWholeFile(journal.path());
    EXPECT_TRUE(!written || written->empty());
}

}  // namespace
}  // namespace quorvane::helper::net
