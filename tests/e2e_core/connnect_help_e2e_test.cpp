// The connection controller against the real helper, headless: the test account service on
// loopback, the helper in a client namespace, the test tunnel server behind a gateway namespace.
// This test process is the helper's authorized client and runs the controller on the Qt main
// thread: sign in, connect, ping through the tunnel, a server Reconnect back to connected through
// the reconnect chain, and a disconnect that leaves the client's routes and DNS as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <quorvane/build_config.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connnect_help.h"
#include "fixed_device_information.h"
#include "netns_sandbox.h"
#include "pv_api.h"
#include "pv_app_model.h"
#include "pvapi_connect_account.h"
#include "qt_http_client.h"
#include "qt_scheduler.h"
#include "server_process.h"
#include "socket_helper_link.h"
#include "tests/helper/child_process.h"
#include "tests/helper/temp_dir.h"
#include "tunnel_topology.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using test::captureProgram;
using test::ipTool;
using test::runProgram;

// Used here only in the text of the skip message in SetUp, to tell which script the kernel would
// not run.
const std::string kTopologyScript = test::TunnelTopology::script();

// The addresses of the topology script.
constexpr const char* kServer = test::kTopologyServer;
constexpr const char* kServerInner = test::kTopologyServerInner;
// The ping target that proves the tunnel: the tests expect an answer while connected and none
// after the disconnect.
constexpr const char* kBehindServer = test::kTopologyBehindServer;
// The four session constants go to the tunnel server and to the account service alike, so both
// ends agree. kKey is 32 characters, the length the helper demands for chacha20. The bad-key
// fixture changes only the account service's side.
constexpr const char* kSessionId = "4242424242";
constexpr const char* kSessionText = "e2e-session";
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kNonce = "e2e-nonce-12";

using Topology = test::TunnelTopology;

// Runs the Qt event loop until condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The condition is tested before the deadline, so one that holds already succeeds at once, and
    // an event handled in the last pass still counts. A condition that starts a program, as the
    // route comparison does, can stretch the wait past the timeout.
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending; without the sleep the loop would
        // spin at full load.
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Records what the controller tells its delegate. statuses and messages grow together, so index i
// in one belongs to index i in the other; transcript keeps the same events as text for failure
// output.
class StatusLog final : public ConnnectHelpDelegate {
 public:
    void connectStatus(WQStatus status, const QString& msg) override {
        statuses.push_back(status);
        messages.push_back(msg);
        transcript += "status " + std::to_string(status) + " " + msg.toStdString() + "\n";
    }
    void helperWQXPCStatus(WQXPCStatus status) override {
        transcript += "xpc " + std::to_string(status) + "\n";
    }
    // Ignored: the first test takes the result from the block it hands to connectWithBlock.
    void connectResult(const QJsonObject&) override {}
    // With from set to an earlier statuses.size(), only later entries count: with 4 recorded and
    // from = 4, the search starts at the fifth and is false until one arrives.
    bool saw(WQStatus status, size_t from = 0) const {
        for (size_t i = from; i < statuses.size(); ++i)
            if (statuses[i] == status)
                return true;
        return false;
    }
    std::vector<WQStatus> statuses;
    std::vector<QString> messages;  // beside each status
    std::string transcript;
};

// The helper runs already; installing it is not this test's business.
class InstalledHelper final : public HelperInstaller {
 public:
    bool helperInstalled() const override { return true; }
    // A request to install is answered with failure and changes nothing on the host.
    bool installHelper() override { return false; }
    bool helperJobDisabled() override { return false; }
    void enableHelperJob() override {}
};

// Keeps nothing: each read gives an invalid QVariant and writes are dropped, so no saved setting
// reaches the controller or the app model and none passes from one test to the next.
class MemoryDefaults final : public UserDefaults {
 public:
    QVariant value(const QString&) const override { return {}; }
    void setValue(const QString&, const QVariant&) override {}
    void remove(const QString&) override {}
};

// SetUp starts the surroundings in the order topology, tunnel server, account service, helper.
// Each test body then calls signIn and makeController itself, so a derived fixture can change
// tunnelKey_ in its constructor before anything has read it.
class ConnnectHelpEndToEndTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // A skip returns from SetUp and the body is not run, but gtest still calls TearDown, which
        // therefore has to cope with members that were never made.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, a TUN device, routes";
        if (ipTool().empty())
            GTEST_SKIP() << "the ip tool (iproute2) is not installed";
        if (::access("/dev/net/tun", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no usable /dev/net/tun";
        // The error_code overload doesn't throw. A resolv.conf that can't be resolved sets error
        // and the test goes on; only a path that resolves into systemd-resolved's directory, such
        // as /run/systemd/resolve/stub-resolv.conf, skips it.
        std::error_code error;
        const auto resolved = std::filesystem::canonical("/etc/resolv.conf", error);
        if (!error && resolved.string().starts_with("/run/systemd/resolve/"))
            GTEST_SKIP() << "/etc/resolv.conf belongs to systemd-resolved here; the helper would "
                            "change the host's resolver, not the namespace's";
        // The real path of this executable, handed to the helper below as its authorized client.
        // read_symlink clears error when it succeeds, so a failure left by canonical above doesn't
        // count here.
        self_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
        if (error || !test::passesOwnershipCheck(self_))
            GTEST_SKIP() << "the test executable is the helper's client and must be root-owned "
                            "and closed to group/other writes: "
                         << self_;
        // The process id in the name keeps two runs at the same time from claiming the same
        // namespaces.
        topology_ = std::make_unique<Topology>("qvc" + std::to_string(::getpid()));
        if (!topology_->up())
            GTEST_SKIP() << "the kernel refused the namespace topology of " << kTopologyScript;
        // Taken after the topology is up and before the helper starts, so they hold the state that
        // the tests expect to find again at the end.
        routesBefore_ = clientRoutes();
        resolvBefore_ = test::readFile(topology_->resolvConf());

        // The server always gets kKey, not tunnelKey_, so a fixture with another key changes only
        // what the account service hands out. The control path is where the tests send "reconnect"
        // and "stats".
        server_ = std::make_unique<tunnel_peer::testing::ServerProcess>(
            std::vector<std::string>{"--listen", std::string(kServer) + ":443", "--session-id",
                                     kSessionId, "--session-text", kSessionText, "--key", kKey,
                                     "--nonce", kNonce, "--tun", "qvtun0", "--tun-address",
                                     std::string(kServerInner) + "/30", "--control",
                                     dir_.file("server.control")},
            std::vector<std::string>{ipTool(), "netns", "exec", topology_->server()});
        ASSERT_TRUE(server_->running()) << "the test tunnel server did not start";

        startAccountService();
        // Only the helper enters the client namespace; this process stays outside. They meet at a
        // socket path in dir_, which a network namespace doesn't separate.
        helper_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{ipTool(), "netns", "exec", topology_->client(),
                                     QUORVANE_HELPER_EXECUTABLE},
            std::vector<std::string>{"QUORVANE_HELPER_SOCKET=" + dir_.file("helper.sock"),
                                     "QUORVANE_HELPER_AUTHORIZED_CLIENT=" + self_,
                                     "QUORVANE_HELPER_RUNTIME_DIR=" + dir_.file("run"),
                                     "QUORVANE_HELPER_STATE_DIR=" + dir_.file("state")});
        ASSERT_TRUE(helper_->started());
        // A started process need not be listening yet; the socket file is the sign that the
        // controller's link has something to connect to.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir_.file("helper.sock")); }, 10s))
            << "the helper's socket did not appear";
    }

    void TearDown() override {
        help_.reset();  // closes the link: the helper's watchdog ends it
        if (helper_)
            helper_->waitExit(20s);
        helper_.reset();
        // kill() only sends the signal; waiting lets the process end before its QProcess is
        // destroyed with the fixture.
        if (service_) {
            service_->kill();
            service_->waitForFinished(5000);
        }
        // The environment set in startAccountService carries a share of http_. It is replaced
        // first so that the reset below isn't held up by that share.
        PVAPI::Environment none;
        none.device = std::make_shared<fakes::FixedDeviceInformation>();
        PVAPI::setEnvironment(std::move(none));
        http_.reset();
        scheduler_.reset();
        server_.reset();
        // Last, after the helper and the server that run inside its namespaces.
        topology_.reset();
    }

    // Starts the service with the session it is to hand out, learns its port from its first output
    // line, then points PVAPI at that port. A failed assertion here returns only to SetUp, which
    // goes on; gtest then leaves out the test body.
    void startAccountService() {
        const QString caFile = QString::fromStdString(dir_.file("ca.pem"));
        service_ = std::make_unique<QProcess>();
        service_->setProgram(QStringLiteral(TEST_ACCOUNT_SERVICE_PATH));
        service_->setArguments({QStringLiteral("--ca-file"),
                                caFile,
                                QStringLiteral("--tunnel-server"),
                                QString::fromLatin1(kServer),
                                QStringLiteral("--routes"),
                                QStringLiteral("0.0.0.0/0"),
                                QStringLiteral("--disable-routes"),
                                QStringLiteral("10.78.0.128/25"),
                                QStringLiteral("--dns"),
                                QStringLiteral("10.77.0.53"),
                                QStringLiteral("--tunnel-ip"),
                                QStringLiteral("10.77.0.2"),
                                QStringLiteral("--tunnel-cidr"),
                                QStringLiteral("10.77.0.1/30"),
                                QStringLiteral("--session-id"),
                                QString::fromLatin1(kSessionId),
                                QStringLiteral("--tunnel-key"),
                                QString::fromStdString(tunnelKey_),
                                QStringLiteral("--tunnel-nonce"),
                                QString::fromLatin1(kNonce),
                                QStringLiteral("--session-text"),
                                QString::fromLatin1(kSessionText),
                                QStringLiteral("--isp"),
                                QStringLiteral("CTN")});
        // Errors of the service show up in the test's own output, while standard output stays a
        // pipe for the port line.
        service_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_->start();
        ASSERT_TRUE(service_->waitForStarted(5000));
        QByteArray line;
        // readLine may return part of a line, so pieces are joined until the newline. A timeout or
        // an early exit ends the loop, and the assertion below prints whatever arrived.
        while (!line.endsWith('\n') && service_->waitForReadyRead(10000))
            line += service_->readLine();
        ASSERT_TRUE(line.startsWith("port ")) << line.constData();
        // "port 40123\n" loses its first five characters, then the newline, and gives 40123.
        const int port = line.mid(5).trimmed().toInt();

        // Made after the port line because it takes the CA file path that was given to the service
        // at its start.
        http_ = std::make_shared<QtHttpClient>(caFile);
        PVAPI::Environment e;
        e.http = http_;
        e.device = std::make_shared<fakes::FixedDeviceInformation>();
        e.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/aaa/").arg(port));
        e.usageTrackHost = QStringLiteral("127.0.0.1:%1").arg(port);
        e.signingKey = QByteArray(QUORVANE_REQUEST_SIGNING_KEY);
        e.preferredLanguage = [] { return QStringLiteral("en-US"); };
        PVAPI::setEnvironment(std::move(e));
    }

    // Logs in through the real API and puts the resulting user into the shared app model. The
    // tests call it before makeController, so the controller starts with a user signed in.
    void signIn() {
        std::optional<QJsonObject> answer;
        bool done = false;
        PVAPI::login_username(
            QStringLiteral("demo@quorvane.test"), QStringLiteral("demo-pass"), QString(), QString(),
            QString(),
            [&](const std::optional<QJsonObject>& a, const std::optional<AccountServiceError>&) {
                // The answer is passed to the main thread's event loop, so answer and done are
                // written on the same thread that waitFor reads them on and need no lock. a is
                // captured by value because the reference may be gone when the queued call runs.
                QMetaObject::invokeMethod(
                    qApp,
                    [&, a] {
                        answer = a;
                        done = true;
                    },
                    Qt::QueuedConnection);
            });
        ASSERT_TRUE(waitFor([&] { return done; }, 20s));
        ASSERT_TRUE(answer.has_value()) << "the demo account did not sign in";
        auto user = PVUserModel::fromLoginAnswer(*answer);
        // An answer without a username gets the login name, so the model's user is not left with
        // an empty one.
        if (user->username().isEmpty())
            user->setUsername(QStringLiteral("demo@quorvane.test"));
        user->setNext(false);
        PVAppModel::configureShared(std::make_shared<MemoryDefaults>(), nullptr);
        PVAppModel::shared().setCurrentUser(user);
    }

    // Scheduler, socket link and account calls are the real ones; installer and defaults are the
    // small classes above. start() doesn't wait for the helper, so the tests wait for
    // WQXPCStatusReady before they connect.
    void makeController() {
        scheduler_ = std::make_shared<QtScheduler>();
        ConnnectHelpSeams seams;
        seams.scheduler = scheduler_;
        seams.link =
            std::make_unique<SocketHelperLink>(QString::fromStdString(dir_.file("helper.sock")));
        seams.installer = std::make_unique<InstalledHelper>();
        seams.account = std::make_shared<PVAPIConnectAccount>();
        seams.defaults = std::make_shared<MemoryDefaults>();
        seams.versionShort = QStringLiteral(QUORVANE_VERSION_SHORT);
        seams.versionBuild = QStringLiteral(QUORVANE_VERSION_BUILD);
        // Kept in memory because the tests search it for exact log texts. The lambda holds this,
        // so the controller must not outlive the fixture.
        seams.log = [this](const QString& text) { log_ += text.toStdString() + "\n"; };
        help_ = std::make_unique<ConnnectHelp>(&delegate_, std::move(seams));
        help_->start();
    }

    // Lists only the IPv4 main table of the client namespace, as text, so two results can be
    // compared directly.
    std::string clientRoutes() const {
        return captureProgram(
            {ipTool(), "-n", topology_->client(), "-4", "route", "show", "table", "main"});
    }
    // Sends one packet per try and waits up to 2 seconds for it; five unanswered tries take about
    // 5 x 2.3 = 11.5 seconds. The event loop stands still meanwhile, so the controller handles
    // nothing during a ping.
    bool ping(const std::string& target, int tries = 5) const {
        for (int i = 0; i < tries; ++i) {
            if (runProgram({ipTool(), "netns", "exec", topology_->client(), "ping", "-n", "-q",
                            "-c", "1", "-W", "2", target},
                           10) == 0)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // All delegate events come first, then the whole log; the two are not merged in time order.
    std::string transcript() const { return delegate_.transcript + log_; }

    // The session key the account service hands out.
    std::string tunnelKey_ = kKey;
    // Declared before the process members and so destroyed after them: the socket, control and
    // state paths stay in place while those objects exist.
    test::TempDir dir_;
    std::string self_;
    std::unique_ptr<Topology> topology_;
    std::unique_ptr<tunnel_peer::testing::ServerProcess> server_;
    std::unique_ptr<QProcess> service_;
    std::shared_ptr<QtHttpClient> http_;
    std::unique_ptr<test::ChildProcess> helper_;
    std::shared_ptr<QtScheduler> scheduler_;
    // The controller gets a plain pointer to this, so it has to outlive help_, which is declared
    // later and destroyed earlier.
    StatusLog delegate_;
    std::string log_;
    std::unique_ptr<ConnnectHelp> help_;
    std::string routesBefore_;
    std::string resolvBefore_;
};

TEST_F(ConnnectHelpEndToEndTest, ConnectsReconnectsAfterServerRequestAndDisconnectsCleanly) {
    signIn();
    makeController();
    ASSERT_TRUE(waitFor([&] { return help_->xpcStatus() == WQXPCStatusReady; }, 15s))
        << transcript();

    // The outer optional tells whether the block ran, the inner one whether it brought an error: a
    // successful connect leaves the outer set and the inner empty.
    std::optional<std::optional<AccountServiceError>> result;
    help_->connectWithBlock([&](const std::optional<AccountServiceError>& e) { result = e; });
    ASSERT_TRUE(waitFor([&] { return help_->status() == WQStatusConnected; }, 30s)) << transcript();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(ping(kBehindServer)) << transcript();
    EXPECT_NE(test::readFile(topology_->resolvConf()).find("nameserver 10.77.0.53"),
              std::string::npos);

    // The server asks for a reconnect: the helper drops the session, the controller goes through
    // its reconnect chain and is connected again.
    const size_t mark = delegate_.statuses.size();
    ASSERT_EQ(tunnel_peer::testing::control_request(dir_.file("server.control"), "reconnect"),
              "ok");
    // The pending status has to be seen first. Waiting straight for connected could succeed at
    // once on the old session, before the reconnect had begun. Counting from mark, taken before
    // the request, means that even a very quick status isn't missed.
    ASSERT_TRUE(waitFor([&] { return delegate_.saw(WQStatusReconnectPending, mark); }, 15s))
        << transcript();
    ASSERT_TRUE(waitFor(
        [&] { return !help_->isReconnecting() && help_->status() == WQStatusConnected; }, 30s))
        << transcript();
    // Must match the controller's log text character for character; the words mean "reconnect,
    // retry".
    EXPECT_NE(log_.find("重连 重试==========3"), std::string::npos) << transcript();
    EXPECT_TRUE(ping(kBehindServer)) << transcript();

    // Set before disconnect() so that the flag is already in place when the controller handles the
    // call.
    help_->setDisconnectFromUser(true);
    help_->disconnect();
    ASSERT_TRUE(waitFor([&] { return help_->status() == WQStatusDisconnected; }, 15s))
        << transcript();
    // Polled rather than compared once, since the routes may still be going away when the
    // controller already shows disconnected. resolv.conf is read after this wait.
    EXPECT_TRUE(waitFor([&] { return clientRoutes() == routesBefore_; }, 10s))
        << "before:\n"
        << routesBefore_ << "after:\n"
        << clientRoutes();
    EXPECT_EQ(test::readFile(topology_->resolvConf()), resolvBefore_);
    // One try is enough, as no answer is expected.
    EXPECT_FALSE(ping(kBehindServer, 1));
}

// An account service whose session key is 5 bytes long: the helper refuses the session before it
// sets anything up, and the controller shows the failure; connected is never shown.
class ConnnectHelpBadKeyEndToEndTest : public ConnnectHelpEndToEndTest {
 protected:
    // Runs after the base class has set tunnelKey_ to kKey and before SetUp starts the account
    // service. The 5 characters are the "5 bytes" in the log text checked below.
    ConnnectHelpBadKeyEndToEndTest() { tunnelKey_ = "Zq7#x"; }
};

TEST_F(ConnnectHelpBadKeyEndToEndTest, ShowsTheFailureAndNeverConnected) {
    signIn();
    makeController();
    ASSERT_TRUE(waitFor([&] { return help_->xpcStatus() == WQXPCStatusReady; }, 15s))
        << transcript();

    // No block is given; this test judges by the statuses the delegate receives.
    help_->connectWithBlock({});
    // The failure is awaited before disconnected, because a controller that has not connected yet
    // could satisfy the second wait at once.
    ASSERT_TRUE(waitFor([&] { return delegate_.saw(WQStatusFailed); }, 30s)) << transcript();
    ASSERT_TRUE(waitFor([&] { return help_->status() == WQStatusDisconnected; }, 15s))
        << transcript();
    // A little longer: nothing further comes.
    waitFor([] { return false; }, 2s);
    EXPECT_FALSE(delegate_.saw(WQStatusConnected)) << transcript();
    // Each failure must carry this message, which means "configuration information error", not
    // just the first one.
    for (size_t i = 0; i < delegate_.statuses.size(); ++i) {
        if (delegate_.statuses[i] == WQStatusFailed) {
            EXPECT_EQ(delegate_.messages[i], QStringLiteral("配置信息错误"));
        }
    }
    // back() is valid here: the wait for the failure has proved that the list isn't empty.
    EXPECT_EQ(delegate_.statuses.back(), WQStatusDisconnected) << transcript();
    // The log may give the length of the key but not its text, which the next check looks for.
    EXPECT_NE(log_.find("invalid tKeyStr refused: 5 bytes; chacha20 needs 32"), std::string::npos)
        << transcript();
    EXPECT_EQ(log_.find("Zq7#x"), std::string::npos) << "the key reached the log";

    // Compared at once, without polling as in the first test: a session refused before any setup
    // leaves nothing to undo.
    EXPECT_EQ(clientRoutes(), routesBefore_);
    EXPECT_EQ(test::readFile(topology_->resolvConf()), resolvBefore_);
    // ip exits with a nonzero code when the interface doesn't exist, so this expects no utun9 in
    // the client namespace.
    EXPECT_NE(runProgram({ipTool(), "-n", topology_->client(), "link", "show", "utun9"}), 0);
    const std::string stats =
        tunnel_peer::testing::control_request(dir_.file("server.control"), "stats");
    // The server's own count confirms that no registration reached it. The space after the 0 ends
    // the number, so the match is on exactly zero.
    EXPECT_NE(stats.find("registers=0 "), std::string::npos) << stats;
}

}  // namespace
}  // namespace quorvane::app
