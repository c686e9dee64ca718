// The installer's file steps, in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <quorvane/build_config.h>
#include <quorvane/systemd_units.h>

#include "helper_installation.h"

namespace quorvane::installer {
namespace {

// A scratch directory for one test, removed with its contents at the end of the scope. The parent
// can be chosen because the test of whole paths needs one that is not under /tmp.
struct TempDir {
    explicit TempDir(const std::string& parent = "/tmp") {
        // mkdtemp requires the name to end in six X characters and overwrites them in place, so
        // the template has to be a writable string.
        std::string name = parent + "/installer-test-XXXXXX";
        if (mkdtemp(name.data()) != nullptr)
            path = name;
    }
    ~TempDir() {
        // rmdir removes only empty directories, so files go first and then the directories from
        // the innermost outwards. A test that creates a file under another name must add it to
        // this list, or the directory stays behind.
        for (const char* f : {"/helper", "/target", "/unit", "/sub/deeper", "/users"})
            unlink((path + f).c_str());
        rmdir((path + "/sub/deeper").c_str());
        rmdir((path + "/sub").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

// A file that cannot be opened reads as an empty string, so a comparison with expected text also
// fails when the file is missing.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HelperInstallation, OnlyRootOwnedFilesNotWritableByOthersAreInstalled) {
    if (geteuid() != 0)
        GTEST_SKIP() << "ownership checks need root to make root-owned files";
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    const std::string helper = dir.path + "/helper";
    std::ofstream(helper) << "program";
    chmod(helper.c_str(), 0755);
    std::string why;
    EXPECT_TRUE(rootOwnedAndProtected(helper, false, why)) << why;
    EXPECT_TRUE(rootOwnedAndProtected(dir.path, true, why)) << why;
    // The flag tells whether a directory is expected: the same path that passed with true is
    // refused with false.
    EXPECT_FALSE(rootOwnedAndProtected(dir.path, false, why));
    EXPECT_FALSE(rootOwnedAndProtected(dir.path + "/absent", false, why));

    // Mode 0775 adds only write permission for the group, and that alone is enough for a refusal.
    chmod(helper.c_str(), 0775);
    EXPECT_FALSE(rootOwnedAndProtected(helper, false, why));
    EXPECT_NE(why.find("writable"), std::string::npos);
    // The mode is put back before the owner changes, so that ownership is the only reason left for
    // the next refusal and the message can be checked for it.
    chmod(helper.c_str(), 0755);
    ASSERT_EQ(chown(helper.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(rootOwnedAndProtected(helper, false, why));
    EXPECT_NE(why.find("owned"), std::string::npos);
}

TEST(HelperInstallation, CopiesReplaceTheTargetWithTheGivenMode) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only a root-owned file is copied";
    TempDir dir;
    const std::string helper = dir.path + "/helper";
    const std::string target = dir.path + "/target";
    std::ofstream(helper) << "new program";
    // The old text is longer than the new one, so bytes left over from an overwrite without
    // truncation would show up in the comparison.
    std::ofstream(target) << "old program, longer";
    std::string why;
    ASSERT_TRUE(copyFileAtomically(helper, target, 0755, why)) << why;
    EXPECT_EQ(read(target), "new program");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits together with
    // setuid, setgid and sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    ASSERT_TRUE(makeDirectories(dir.path + "/sub/deeper", why)) << why;
    ASSERT_TRUE(writeFileAtomically("text\n", dir.path + "/unit", 0644, why)) << why;
    EXPECT_EQ(read(dir.path + "/unit"), "text\n");
    // A failed copy must leave the existing target as it was, so the text from the earlier
    // successful copy is still expected.
    EXPECT_FALSE(copyFileAtomically(dir.path + "/absent", target, 0755, why));
    EXPECT_EQ(read(target), "new program");
}

TEST(HelperInstallation, CopiesOnlyARootOwnedFileClosedToOtherWriters) {
    if (geteuid() != 0)
        GTEST_SKIP() << "ownership checks need root to make root-owned files";
    TempDir dir;
    const std::string helper = dir.path + "/helper";
    const std::string target = dir.path + "/target";
    std::ofstream(helper) << "program";
    std::string why;
    chmod(helper.c_str(), 0775);
    EXPECT_FALSE(copyFileAtomically(helper, target, 0755, why));
    chmod(helper.c_str(), 0755);
    ASSERT_EQ(chown(helper.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(copyFileAtomically(helper, target, 0755, why));
    // Neither refused copy may leave anything at the target path, not even an empty file.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(HelperInstallation, EveryDirectoryDownToTheTargetMustBeRootOwnedAndClosed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "ownership checks need root to make root-owned files";
    // Beside this program, not in /tmp, which others may write.
    TempDir dir(ownDirectory());
    std::string why;
    // The checkout may lie below a directory owned by an ordinary user. The checks below could not
    // pass there, so the test is skipped instead of failing.
    if (!rootOwnedPath(ownDirectory(), why))
        GTEST_SKIP() << "the build directory is not in a root-owned path: " << why;
    chmod(dir.path.c_str(), 0755);
    ASSERT_TRUE(makeDirectories(dir.path + "/sub/deeper", why)) << why;
    EXPECT_TRUE(rootOwnedPath(dir.path + "/sub/deeper", why)) << why;
    // Only the middle directory is opened to its group while the last one stays closed. The
    // refusal therefore shows that parents are checked too, and the message must name the
    // directory at fault, not the one asked about.
    chmod((dir.path + "/sub").c_str(), 0775);
    EXPECT_FALSE(rootOwnedPath(dir.path + "/sub/deeper", why));
    EXPECT_NE(why.find(dir.path + "/sub is writable"), std::string::npos) << why;
    EXPECT_FALSE(rootOwnedPath("relative/path", why));
}

// Adding 1000, 1001, 1000 again and then 0 leaves two lines, 1000 and 1001. A repeated user and
// root both count as success without changing the list.
TEST(HelperInstallation, TheApprovingUserIsAddedOnceAndEarlierOnesKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the list must be root-owned";
    TempDir dir;
    const std::string list = dir.path + "/users";
    std::string why;
    ASSERT_TRUE(addApprovedUser(list, 1000, why)) << why;
    ASSERT_TRUE(addApprovedUser(list, 1001, why)) << why;
    ASSERT_TRUE(addApprovedUser(list, 1000, why)) << why;
    ASSERT_TRUE(addApprovedUser(list, 0, why)) << why;  // root needs no entry
    EXPECT_EQ(read(list), "1000\n1001\n");
    struct stat st {};
    ASSERT_EQ(stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);

    // The lines of a list that others could have written are not kept.
    chmod(list.c_str(), 0666);
    ASSERT_TRUE(addApprovedUser(list, 1002, why)) << why;
    EXPECT_EQ(read(list), "1002\n");
}

// A result of -1 means no usable user. The whole value must be a non-negative number, so 10x is
// refused and not read as 10. An empty PKEXEC_UID counts as unset and lets SUDO_UID decide, and
// when both are valid PKEXEC_UID wins.
TEST(HelperInstallation, TheRequestingUserComesFromPkexecThenSudo) {
    const struct {
        const char* pkexec;
        const char* sudo;
        long uid;
    } cases[] = {
        {nullptr, nullptr, -1}, {"1000", nullptr, 1000}, {nullptr, "1001", 1001},
        {"1000", "1001", 1000}, {"10x", nullptr, -1},    {"-5", nullptr, -1},
        {"", "1001", 1001},
    };
    for (const auto& c : cases) {
        // Both variables are set or cleared on every pass, since values from the previous case, or
        // from running the tests under sudo, would otherwise leak in.
        c.pkexec ? setenv("PKEXEC_UID", c.pkexec, 1) : unsetenv("PKEXEC_UID");
        c.sudo ? setenv("SUDO_UID", c.sudo, 1) : unsetenv("SUDO_UID");
        EXPECT_EQ(requestingUid(), c.uid)
            << (c.pkexec ? c.pkexec : "-") << " " << (c.sudo ? c.sudo : "-");
    }
    unsetenv("PKEXEC_UID");
    unsetenv("SUDO_UID");
}

// The units the installer writes are the build's filled templates: every value in its place and
// nothing left unfilled.
TEST(HelperInstallation, UnitsNameTheInstalledHelperTheSocketAndTheAuthorizedClient) {
    const std::string service = kServiceUnitText;
    const std::string socket = kSocketUnitText;
    const struct {
        const std::string* text;
        std::string line;
    } lines[] = {
        {&service, "ExecStart=" QUORVANE_HELPER_INSTALL_DIR "/" QUORVANE_HELPER_LABEL "\n"},
        {&service,
         "Environment=\"QUORVANE_HELPER_AUTHORIZED_CLIENT=" QUORVANE_AUTHORIZED_CLIENT "\"\n"},
        {&service, "Requires=" QUORVANE_HELPER_LABEL ".socket\n"},
        {&service, "Restart=no\n"},
        {&service, "NoNewPrivileges=yes\n"},
        {&service, "CapabilityBoundingSet=CAP_NET_ADMIN CAP_SYS_PTRACE CAP_KILL\n"},
        {&socket, "ListenStream=" QUORVANE_HELPER_SOCKET_PATH "\n"},
        {&socket, "WantedBy=sockets.target\n"},
    };
    // The newline put in front and the one ending each entry make this a match of a whole line, so
    // a longer setting that merely contains the text does not count. The first line of a unit
    // cannot match this way and is checked separately below.
    for (const auto& [text, line] : lines)
        EXPECT_NE(text->find("\n" + line), std::string::npos) << line;
    for (const std::string& text : {service, socket}) {
        EXPECT_EQ(text.find('@'), std::string::npos) << text;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(text.rfind("[Unit]\n", 0), 0u) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

}  // namespace
}  // namespace quorvane::installer
