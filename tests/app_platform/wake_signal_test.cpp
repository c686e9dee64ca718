// The wake from sleep end to end: a private system bus (a dbus-daemon of the test's own, its socket
// on a tmpfs over /run/dbus in a private mount namespace), a stand-in login manager that emits
// PrepareForSleep, and the controller forwarding wakeup_notify to a stand-in helper.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <string>

#include "logind_wake_signal.h"
#include "socket_link_controller.h"

namespace quorvane::app::testing {
namespace {

// Why the private /run/dbus could not be made; empty once it is.
std::string& sandboxFailure() {
    static std::string reason;
    return reason;
}

// Before any thread starts: a mount namespace of this process whose /run/dbus is an empty tmpfs,
// so the test's bus never meets the machine's.
std::string makePrivateRunDbus() {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS) refused: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private refused: ") + std::strerror(errno);
    struct stat st {};
    const bool hasDir = ::stat("/run/dbus", &st) == 0 && S_ISDIR(st.st_mode);
    const char* target = hasDir ? "/run/dbus" : "/run";
    if (::mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return std::string("tmpfs on ") + target + " refused: " + std::strerror(errno);
    if (!hasDir && ::mkdir("/run/dbus", 0755) != 0)
        return std::string("mkdir /run/dbus: ") + std::strerror(errno);
    return {};
}

struct PrivateSystemBus {
    PrivateSystemBus() {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--system"), QStringLiteral("--nofork"),
                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000))
            return;
        QByteArray line;
        while (!line.endsWith('\n') && daemon.waitForReadyRead(10000))
            line += daemon.readLine();
        address = line.trimmed();
    }
    ~PrivateSystemBus() {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QByteArray address;
};

TEST(WakeSignal, PrepareForSleepFalseIsForwardedToTheHelper) {
    if (!sandboxFailure().empty())
        GTEST_SKIP() << "no private mount namespace: " << sandboxFailure();
    PrivateSystemBus bus;
    if (bus.daemon.state() != QProcess::Running)
        GTEST_SKIP() << "dbus-daemon could not be started";
    ASSERT_TRUE(bus.address.startsWith("unix:")) << bus.address.constData();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address);

    const QString standInName = QStringLiteral("stand-in-login-manager");
    {
        QDBusConnection login =
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, standInName);
        ASSERT_TRUE(login.isConnected()) << login.lastError().message().toStdString();
        ASSERT_TRUE(login.registerService(QStringLiteral("org.freedesktop.login1")))
            << login.lastError().message().toStdString();

        SocketLinkController c(std::make_unique<LogindWakeSignal>());
        c.defaults->setValue(QStringLiteral("BootEntryKey"), true);  // forwarding while down
        ASSERT_TRUE(c.startUntilReady());
        auto& helper = c.helper;

        for (const bool sleeping : {true, true, false}) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("PrepareForSleep"));
            signal << sleeping;
            ASSERT_TRUE(login.send(signal));
        }
        ASSERT_TRUE(waitFor([&] { return helper.count(xpc::kCallWakeupNotify) >= 1; }));
        // Going to sleep, which came twice before, is not forwarded.
        QDeadlineTimer settle(300);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(helper.count(xpc::kCallWakeupNotify), 1u);
    }
    QDBusConnection::disconnectFromBus(standInName);
}

}  // namespace
}  // namespace quorvane::app::testing

int main(int argc, char** argv) {
    quorvane::app::testing::sandboxFailure() = quorvane::app::testing::makePrivateRunDbus();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
