// The installer's file steps, in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "helper_installation.h"

namespace quorvane::installer {
namespace {

struct TempDir {
    TempDir() {
        char name[] = "/tmp/installer-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() {
        for (const char* f : {"/helper", "/target", "/unit", "/sub/deeper"})
            unlink((path + f).c_str());
        rmdir((path + "/sub/deeper").c_str());
        rmdir((path + "/sub").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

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
    EXPECT_FALSE(rootOwnedAndProtected(dir.path, false, why));
    EXPECT_FALSE(rootOwnedAndProtected(dir.path + "/absent", false, why));

    chmod(helper.c_str(), 0775);
    EXPECT_FALSE(rootOwnedAndProtected(helper, false, why));
    EXPECT_NE(why.find("writable"), std::string::npos);
    chmod(helper.c_str(), 0755);
    ASSERT_EQ(chown(helper.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(rootOwnedAndProtected(helper, false, why));
    EXPECT_NE(why.find("owned"), std::string::npos);
}

TEST(HelperInstallation, CopiesReplaceTheTargetWithTheGivenMode) {
    TempDir dir;
    const std::string helper = dir.path + "/helper";
    const std::string target = dir.path + "/target";
    std::ofstream(helper) << "new program";
    std::ofstream(target) << "old program, longer";
    std::string why;
    ASSERT_TRUE(copyFileAtomically(helper, target, 0755, why)) << why;
    EXPECT_EQ(read(target), "new program");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    ASSERT_TRUE(makeDirectories(dir.path + "/sub/deeper", why)) << why;
    ASSERT_TRUE(writeFileAtomically("text\n", dir.path + "/unit", 0644, why)) << why;
    EXPECT_EQ(read(dir.path + "/unit"), "text\n");
    EXPECT_FALSE(copyFileAtomically(dir.path + "/absent", target, 0755, why));
    EXPECT_EQ(read(target), "new program");
}

TEST(HelperInstallation, UnitsNameTheInstalledHelperAndTheAuthorizedClient) {
    const std::string service =
        serviceUnitText("/usr/local/libexec/quorvane/helper", "/opt/app dir/Quorvane");
    EXPECT_NE(service.find("ExecStart=/usr/local/libexec/quorvane/helper\n"), std::string::npos);
    EXPECT_NE(service.find("Environment=\"QUORVANE_HELPER_AUTHORIZED_CLIENT=/opt/app "
                           "dir/Quorvane\"\n"),
              std::string::npos);
    EXPECT_NE(service.find("Restart=no"), std::string::npos);
    const std::string socket = socketUnitText("/run/x.sock");
    EXPECT_NE(socket.find("ListenStream=/run/x.sock\n"), std::string::npos);
    EXPECT_NE(socket.find("WantedBy=sockets.target"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::installer
