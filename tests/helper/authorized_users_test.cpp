// The list of approved users: answers from the last read while the file stays the same, a new
// read when it changed, and root alone while it is unsafe.
#include "helper/core/authorized_users.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "temp_dir.h"

namespace quorvane::helper {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::trunc) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Returns once the file system clock has moved past the path's change time, so that a change
// made now gets another change time (as any change made after a settled read does).
void waitPastChangeTime(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(1ms);
    }
}

class AuthorizedUsersTest : public testing::Test {
 protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the list must be root-owned: needs root";
        ASSERT_FALSE(dir.path().empty());
    }
    bool approves(AuthorizedUsers& users, uid_t uid) {
        std::string reason;
        return users.isApproved(uid, reason);
    }

    test::TempDir dir;
    const std::string list = dir.file("authorized-users");
};

// A clock far enough ahead that every read counts as settled.
timespec settledClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += 2 * AuthorizedUsers::kSettleTime.count() + 1;
    return now;
}

TEST_F(AuthorizedUsersTest, ReadsTheListAgainOnlyWhenTheFileChanged) {
    writeFile(list, "1000\n65533\n");
    AuthorizedUsers users(list, &settledClock);
    EXPECT_FALSE(approves(users, kNobody));
    ASSERT_EQ(users.reads(), 1u);

    const std::string other = dir.file("other");
    const struct {
        const char* name;
        std::function<void()> change;
        bool nobodyApproved;
        bool readsAgain;
    } steps[] = {
        {"unchanged", [] {}, false, false},
        {"content touched, same size", [&] { writeFile(list, "1000\n65534\n"); }, true, true},
        {"unchanged after the change", [] {}, true, false},
        {"replaced by another file of the same size",
         [&] {
             writeFile(other, "1000\n65533\n");
             std::filesystem::rename(other, list);
         },
         false, true},
        {"content approves nobody again", [&] { writeFile(list, "65534\n"); }, true, true},
        {"made group-writable: root alone, nothing read", [&] { ::chmod(list.c_str(), 0664); },
         false, false},
        {"written while unsafe: still nothing read", [&] { writeFile(list, "65534\n", 0664); },
         false, false},
        {"made safe again", [&] { ::chmod(list.c_str(), 0644); }, true, true},
        {"owned by another user", [&] { ASSERT_EQ(::chown(list.c_str(), 1000, 0), 0); }, false,
         false},
        {"given back to root", [&] { ASSERT_EQ(::chown(list.c_str(), 0, 0), 0); }, true, true},
        {"grown past the size limit: nothing read",
         [&] { writeFile(list, std::string(AuthorizedUsers::kMaxListBytes, '\n') + "65534\n"); },
         false, false},
        {"replaced by a link to a good list: never followed",
         [&] {
             writeFile(other, "65534\n");
             std::filesystem::remove(list);
             std::filesystem::create_symlink(other, list);
         },
         false, false},
        {"removed", [&] { std::filesystem::remove(list); }, false, false},
        {"written anew", [&] { writeFile(list, "65534\n"); }, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        waitPastChangeTime(list);
        step.change();
        const uint64_t before = users.reads();
        EXPECT_EQ(approves(users, kNobody), step.nobodyApproved);
        EXPECT_EQ(approves(users, kNobody), step.nobodyApproved);  // the second from the first
        EXPECT_EQ(users.reads() - before, step.readsAgain ? 1u : 0u);
    }
}

TEST_F(AuthorizedUsersTest, AReadRightAfterAChangeIsCheckedAgain) {
    // Two writes of the same size in quick succession may share a change time; the first read
    // came too soon after the change to stand for it, so the second write is still seen.
    writeFile(list, "65533\n");
    AuthorizedUsers users(list);
    EXPECT_FALSE(approves(users, kNobody));
    writeFile(list, "65534\n");
    EXPECT_TRUE(approves(users, kNobody));
    EXPECT_EQ(users.reads(), 2u);
}

TEST_F(AuthorizedUsersTest, RootIsApprovedWithoutLookingAtTheList) {
    AuthorizedUsers users(dir.file("absent"), &settledClock);
    std::string reason;
    EXPECT_TRUE(users.isApproved(0, reason));
    EXPECT_FALSE(users.isApproved(kNobody, reason));
    EXPECT_EQ(reason, "no list of approved users");
    EXPECT_EQ(users.reads(), 0u);
}

}  // namespace
}  // namespace quorvane::helper
