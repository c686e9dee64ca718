// Removal and replacement of the helper's files: only its own regular file in a directory of its
// own goes, and the directory may be reached through linked parents, as the runtime and state
// directories are on some systems.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "helper/net/resolv_conf_dns.h"
#include "helper/net/safe_files.h"
#include "tests/helper/temp_dir.h"

namespace quorvane::helper::net {
namespace {

namespace fs = std::filesystem;

// A directory of the helper's own, as OwnDirectory makes it.
std::string ownDirectory(const std::string& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::string ownFile(const std::string& path) {
    std::ofstream(path) << "{}";
    return path;
}

// A file that a planted link or name may lead to, which must never change.
class SafeFiles : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        std::ofstream(victim) << victimBytes;
    }

    test::TempDir temp;
    const std::string victim = temp.file("victim");
    const std::string victimBytes = "precious\n";
    const bool root = ::geteuid() == 0;
};

TEST_F(SafeFiles, RemoveOwnFileRemovesOnlyTheHelpersOwnFile) {
    const struct {
        const char* what;
        // Plants what the case needs in dir (the helper's own) and gives the path to remove.
        std::function<std::string(const std::string& dir)> plant;
        bool removed;  // nothing is left at the path
        bool noted;    // a reason was given
    } cases[] = {
        {"own file", [](const std::string& dir) { return ownFile(dir + "/YELTO-utun9"); }, true,
         false},
        {"own file in a directory behind a linked parent",
         [](const std::string& dir) {
             ownDirectory(dir + "/real/run");
             fs::create_directory_symlink(dir + "/real", dir + "/linked");
             ownFile(dir + "/real/run/YELTO-utun9");
             return dir + "/linked/run/YELTO-utun9";
         },
         true, false},
        {"missing file", [](const std::string& dir) { return dir + "/YELTO-utun9"; }, true, false},
        {"missing directory", [](const std::string& dir) { return dir + "/gone/YELTO-utun9"; },
         true, false},
        {"link in its place",
         [&](const std::string& dir) {
             fs::create_symlink(victim, dir + "/YELTO-utun9");
             return dir + "/YELTO-utun9";
         },
         false, true},
        {"directory in its place",
         [](const std::string& dir) { return ownDirectory(dir + "/YELTO-utun9"); }, false, true},
        {"file of another owner",
         [&](const std::string& dir) {
             const auto path = ownFile(dir + "/YELTO-utun9");
             if (root) {
                 EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
             }
             return path;
         },
         !root, root},
        {"directory writable by others",
         [](const std::string& dir) {
             fs::permissions(dir, fs::perms::all);
             return ownFile(dir + "/YELTO-utun9");
         },
         false, true},
        {"directory that is a link",
         [](const std::string& dir) {
             ownFile(ownDirectory(dir + "/real") + "/YELTO-utun9");
             fs::create_directory_symlink(dir + "/real", dir + "/linked");
             return dir + "/linked/YELTO-utun9";
         },
         false, true},
        {"path climbing out with ..",
         [](const std::string& dir) {
             ownDirectory(dir + "/run");
             ownFile(dir + "/YELTO-utun9");
             return dir + "/run/../YELTO-utun9";
         },
         false, true},
        {"path through .",
         [](const std::string& dir) {
             ownFile(dir + "/YELTO-utun9");
             return dir + "/./YELTO-utun9";
         },
         false, true},
        {"relative path", [](const std::string&) { return std::string("YELTO-utun9"); }, true,
         true},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string dir = ownDirectory(temp.file("case" + std::to_string(index++)));
        const std::string path = c.plant(dir);
        const std::string note = removeOwnFile(path);
        EXPECT_EQ(!note.empty(), c.noted) << c.what << ": " << note;
        EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.removed) << c.what;
        EXPECT_EQ(readWholeFile(victim), victimBytes) << c.what;
        fs::permissions(dir, fs::perms::owner_all);
    }
}

// A file replaced whole (the journal's rewrite) goes through a temporary file beside it: whatever
// is planted at either name that is not the helper's own stops the write and stays as it was,
// and what the helper itself left there is replaced.
TEST_F(SafeFiles, ReplaceFileLeavesWhatIsPlantedAtItsNamesAlone) {
    const std::string dir = temp.file("state");
    const std::string path = dir + "/network-journal";
    const std::string fresh = path + ".new";

    const struct {
        const char* what;
        std::function<void()> plant;
        bool written;
    } cases[] = {
        {"nothing", [] {}, true},
        {"the helper's own file", [&] { ownFile(path); }, true},
        {"an earlier write's temporary file", [&] { std::ofstream(fresh) << "half a li"; }, true},
        {"a link at the name", [&] { fs::create_symlink(victim, path); }, false},
        {"a link at the temporary name", [&] { fs::create_symlink(victim, fresh); }, false},
        {"a directory at the name", [&] { fs::create_directory(path); }, false},
        {"a directory at the temporary name", [&] { fs::create_directory(fresh); }, false},
        {"a pipe at the temporary name", [&] { ::mkfifo(fresh.c_str(), 0600); }, false},
        {"a file of another owner at the temporary name",
         [&] {
             std::ofstream(fresh) << "theirs";
             if (root) {
                 EXPECT_EQ(::chown(fresh.c_str(), 65534, 65534), 0);
             }
         },
         !root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        ownDirectory(dir);
        c.plant();
        const auto planted = fs::symlink_status(fresh).type();
        const OwnDirectory own(dir, OwnDirectory::Missing::Make);
        ASSERT_TRUE(own.ok()) << own.error();
        const std::string error =
            own.replaceFile("network-journal", [](int fd) { return writeAll(fd, "new\n"); });
        EXPECT_EQ(error.empty(), c.written) << error;
        EXPECT_EQ(readWholeFile(victim), victimBytes);
        if (c.written) {
            EXPECT_EQ(readWholeFile(path), "new\n");
            EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
        } else {
            EXPECT_EQ(fs::symlink_status(fresh).type(), planted);
        }
    }
}

}  // namespace
}  // namespace quorvane::helper::net
