// Service records are written and removed through their directory's descriptor: a directory
// swapped for a link or for another directory after it was opened and checked never makes a write
// or a removal land anywhere else. (What is planted at the record's name:
// SetupTest.PlantedServiceRecordIsLeftAlone.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/manual_scheduler.h"
#include "fakes.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/service_record.h"
#include "helper/net/utun_network_setup.h"
#include "tests/helper/temp_dir.h"

namespace quorvane::helper::net {
namespace {

namespace fs = std::filesystem;

class ServiceRecordTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        runDir = ownDirectory(temp.file("run"));
        otherDir = ownDirectory(temp.file("other"));
        victim = otherDir + "/YELTO-utun9";
        std::ofstream(victim) << victimBytes;
    }

    static std::string ownDirectory(const std::string& path) {
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    bool victimIntact() const { return readWholeFile(victim) == victimBytes; }

    test::TempDir temp;
    std::string runDir;
    std::string otherDir;
    std::string victim;  // a record's name in another directory of the same owner
    const std::string victimBytes = "precious\n";
    const nlohmann::json record{{"service", "YELTO-utun9"}, {"InterfaceName", "utun9"}};
    const std::string recordText = record.dump() + "\n";
};

// Whatever the directory's path leads to once it has been opened, the write goes through the
// descriptor into the directory that was checked.
TEST_F(ServiceRecordTest, ADirectorySwappedAfterItsCheckIsNotWrittenInto) {
    const std::string moved = runDir + ".moved";
    const struct {
        const char* what;
        std::function<void()> swap;
        std::function<void()> undoSwap;
    } cases[] = {
        {"swapped for a link",
         [&] {
             fs::rename(runDir, moved);
             fs::create_directory_symlink(otherDir, runDir);
         },
         [&] {
             fs::remove(runDir);
             fs::rename(moved, runDir);
         }},
        {"swapped for another directory of the same owner",
         [&] {
             fs::rename(runDir, moved);
             fs::rename(otherDir, runDir);
         },
         [&] {
             fs::rename(runDir, otherDir);
             fs::rename(moved, runDir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OwnDirectory dir(runDir, OwnDirectory::Missing::Make);
        ASSERT_TRUE(dir.ok()) << dir.error();
        c.swap();
        EXPECT_EQ(writeServiceRecord(dir, "YELTO-utun9", record), "");
        EXPECT_EQ(readWholeFile(moved + "/YELTO-utun9"), recordText);
        c.undoSwap();
        EXPECT_TRUE(victimIntact());
        fs::remove(runDir + "/YELTO-utun9");
    }
    // A link by the time the directory is opened, it is refused and the write says so.
    fs::remove_all(runDir);
    fs::create_directory_symlink(otherDir, runDir);
    const OwnDirectory linked(runDir, OwnDirectory::Missing::Make);
    EXPECT_EQ(writeServiceRecord(linked, "YELTO-utun9", record), runDir + ": a link, not followed");
    EXPECT_TRUE(victimIntact());
}

// An attacker with root in /run exchanging the runtime directory with a link to another
// directory, over and over, while records are written: none lands beside the victim.
TEST_F(ServiceRecordTest, ExchangesRacingTheWritesNeverReachAnotherDirectory) {
    const std::string link = temp.file("link");
    fs::create_directory_symlink(otherDir, link);
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread attacker([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, runDir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) ==
                0) {
                ++exchanges;
            }
        }
    });
    int written = 0;
    for (int i = 0; i < 1000; ++i) {
        const OwnDirectory dir(runDir, OwnDirectory::Missing::Make);
        written += writeServiceRecord(dir, "YELTO-utun9", record).empty() ? 1 : 0;
    }
    stop = true;
    attacker.join();
    EXPECT_TRUE(victimIntact());
    EXPECT_GT(exchanges, 0);
    EXPECT_GT(written, 0);
    // Wherever the real directory ended up, it holds the record.
    const std::string real = fs::is_symlink(runDir) ? link : runDir;
    EXPECT_EQ(readWholeFile(real + "/YELTO-utun9"), recordText);
}

// The start-up's removal of leftover records lists them and removes each through the one
// directory it opened: swapped for another directory of the same owner between two removals, it
// goes on in the directory it listed.
TEST_F(ServiceRecordTest, LeftoverRecordsAreRemovedFromTheDirectoryListed) {
    const std::string moved = runDir + ".moved";
    // Listed first and left alone, being no file: the attacker swaps the directory as it is logged.
    const std::string planted = runDir + "/YELTO-utun10";
    fs::create_directory(planted);
    std::ofstream(runDir + "/YELTO-utun9") << recordText;
    testing::HookedReporter reporter;
    bool swapped = false;
    reporter.hook = [&](const std::string& text) {
        if (!swapped && text.find(planted) != std::string::npos) {
            swapped = true;
            fs::rename(runDir, moved);
            fs::rename(otherDir, runDir);
        }
    };
    testing::FakeNetSystem system;
    ManualScheduler scheduler;
    ResolvConfDns dns(temp.file("resolv.conf"));
    UtunNetworkSetup setup(system, dns, reporter, scheduler, runDir, temp.file("state"));
    setup.cleanUpLeftovers();

    ASSERT_TRUE(swapped);
    fs::rename(runDir, otherDir);
    EXPECT_TRUE(victimIntact());
    EXPECT_FALSE(fs::exists(moved + "/YELTO-utun9"));
    EXPECT_TRUE(fs::is_directory(moved + "/YELTO-utun10"));
}

}  // namespace
}  // namespace quorvane::helper::net
