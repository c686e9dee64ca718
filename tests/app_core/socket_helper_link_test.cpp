// The link to the helper against a local socket server standing in for the helper.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "socket_helper_link.h"
#include "stand_in_helper.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using testing::StandInHelper;
using testing::waitFor;

sockaddr_un addressOf(const QString& path) {
    // Zero-filled, so that the path copied in below ends with a NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // The path has to fit sun_path (108 bytes on Linux) together with its NUL. The case with a
    // 120-character name has socketFile false and so never comes here.
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return address;
}

// A helper that listens but takes no connection yet: its backlog of 0 holds one connection,
// which is already there, so that the next connect is refused as busy (EAGAIN).
struct FullBacklog {
    explicit FullBacklog(const QString& path) {
        const sockaddr_un address = addressOf(path);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On failure full stays false, which the tests assert on before they go further.
        if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd, 0) != 0)
            return;
        // Takes the one place in the queue. It is non-blocking, so a connect that would have to
        // wait fails instead of hanging the test.
        filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return;
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Proves that the queue is full: a connect that gets in, or fails for another reason,
        // leaves full false. errno is read before close() can change it.
        full = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
               errno == EAGAIN;
        ::close(probe);
    }
    ~FullBacklog() {
        ::close(filler);
        // After release() this is -1, because the descriptor then belongs to whoever took it.
        if (listenFd >= 0)
            ::close(listenFd);
    }
    // Hands the listening socket over (to a stand-in helper that starts accepting).
    int release() { return std::exchange(listenFd, -1); }

    int listenFd = -1;
    int filler = -1;
    bool full = false;
};

// Runs the event loop for a while.
void runFor(std::chrono::milliseconds duration) {
    // The end time is computed once, when the lambda is made. waitFor gives up after ten seconds,
    // so a longer duration would be cut short.
    waitFor([until = std::chrono::steady_clock::now() + duration] {
        return std::chrono::steady_clock::now() >= until;
    });
}

class Recorder final : public HelperLinkObserver {
 public:
    void connectStaute(int64_t code) override { codes.push_back(code); }
    void connectDic(const nlohmann::json& d) override { logs.push_back(d); }
    void helperLinkInvalidated() override { ++invalidated; }
    void helperLinkInterrupted() override { ++interrupted; }
    std::vector<int64_t> codes;
    std::vector<nlohmann::json> logs;
    // Counted when no connection could be made; interrupted counts the loss of one that was up.
    int invalidated = 0;
    int interrupted = 0;
};

TEST(SocketHelperLink, HelloVersionCallsAndTheHelpersEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    StandInHelper helper(path);
    Recorder recorder;
    SocketHelperLink link(path);
    link.setObserver(&recorder);

    std::vector<std::string> version;
    // The reply is written into version only while waitFor below runs the event loop.
    link.proxy().getVersionwithReply([&](const std::vector<std::string>& v) { version = v; });
    link.proxy().disconnect();  // queued until connected, sent in order
    ASSERT_TRUE(waitFor([&] { return !version.empty(); }));
    EXPECT_EQ(version, (std::vector<std::string>{"1.0", "66"}));
    EXPECT_EQ(link.processIdentifier(), 4321);
    // calls[0] is the version request and calls[1] the disconnect, so the index checks the order
    // of sending as well.
    ASSERT_TRUE(waitFor([&] { return helper.calls.size() == 2; }));
    EXPECT_EQ(helper.calls[1], "disconnect");

    helper.write(xpc::connectStauteMessage(-19));
    helper.write(xpc::connectDicMessage({{"msg", "hi"}}));
    // A well-formed frame whose argument has the wrong type; codes is expected to hold nothing but
    // the -19 sent before.
    helper.write({{
                      "call",
                      "connectStaute:",
                  },
                  {"args", {"not a number"}}});
    ASSERT_TRUE(waitFor([&] { return recorder.logs.size() == 1; }));
    EXPECT_EQ(recorder.codes, std::vector<int64_t>{-19});

    // Closing the helper's end after its hello counts as an interruption, not an invalidation, and
    // the process identifier goes back to 0.
    helper.client->close();
    ASSERT_TRUE(waitFor([&] { return recorder.interrupted == 1; }));
    EXPECT_EQ(recorder.invalidated, 0);
    EXPECT_FALSE(link.hasConnection());
    EXPECT_EQ(link.processIdentifier(), 0);
}

TEST(SocketHelperLink, AnAbsentHelperInvalidatesAtOnceAndDropsCalls) {
    const struct {
        const char* name;
        bool socketFile;  // a socket file that nobody listens on, else no file at all
        // 120 characters are more than a socket address can hold on Linux, however short the
        // temporary folder's path is.
        int nameLength;   // of the socket's file name
    } cases[] = {{"no socket file", false, 8},
                 {"nobody listens", true, 8},
                 {"a path too long for a socket address", false, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString(c.nameLength, QLatin1Char('h')));
        const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.socketFile) {
            const sockaddr_un address = addressOf(path);
            // bind() creates the socket file; as listen() is never called, a connect to it is
            // refused.
            ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
        }
        Recorder recorder;
        // Far longer than the wait below: these failures are not retried.
        SocketHelperLink link(path, 60s);
        link.setObserver(&recorder);
        bool replied = false;
        link.proxy().getVersionwithReply([&](const std::vector<std::string>&) { replied = true; });
        EXPECT_TRUE(waitFor([&] { return recorder.invalidated >= 1; }));
        EXPECT_FALSE(replied);
        EXPECT_FALSE(link.hasConnection());
        ::close(bound);
    }
}

TEST(SocketHelperLink, WaitsThroughAFullBacklogUntilTheHelperAccepts) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    FullBacklog backlog(path);
    ASSERT_TRUE(backlog.full);
    Recorder recorder;
    SocketHelperLink link(path);
    link.setObserver(&recorder);
    std::vector<std::string> version;
    link.proxy().getVersionwithReply([&](const std::vector<std::string>& v) { version = v; });
    link.proxy().network_notify();

    // Half a second with the queue still full: the link has to keep trying, and it counts as
    // having a connection meanwhile.
    runFor(500ms);
    EXPECT_EQ(recorder.invalidated, 0);
    EXPECT_TRUE(link.hasConnection());

    // Accepting starts on the same socket, so the link's next attempt can get in without a new
    // path.
    StandInHelper helper(backlog.release());
    ASSERT_TRUE(waitFor([&] { return !version.empty(); }));
    EXPECT_EQ(version, (std::vector<std::string>{"1.0", "66"}));
    // Not an exact number: the filler is already in the queue and gets a hello of its own, so the
    // link may be greeted with 4322 instead of 4321.
    EXPECT_GE(link.processIdentifier(), StandInHelper::kFirstPid);
    // Exactly one: the attempts made while the helper was busy must not send the queued call
    // again.
    ASSERT_TRUE(waitFor([&] { return helper.count(xpc::kCallNetworkNotify) == 1; }));
    EXPECT_EQ(recorder.invalidated, 0);
}

TEST(SocketHelperLink, ABacklogFullForLongerThanTheWindowInvalidatesOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    FullBacklog backlog(path);
    ASSERT_TRUE(backlog.full);
    Recorder recorder;
    SocketHelperLink link(path, 300ms);
    link.setObserver(&recorder);
    bool replied = false;
    link.proxy().getVersionwithReply([&](const std::vector<std::string>&) { replied = true; });
    ASSERT_TRUE(waitFor([&] { return recorder.invalidated == 1; }));
    EXPECT_FALSE(link.hasConnection());

    // The next call makes a new connection, which gets through once the helper accepts.
    StandInHelper helper(backlog.release());
    link.proxy().getVersionwithReply([&](const std::vector<std::string>&) { replied = true; });
    EXPECT_TRUE(waitFor([&] { return replied; }));
    // Still 1, as the connection that succeeds adds no further report.
    EXPECT_EQ(recorder.invalidated, 1);
}

TEST(SocketHelperLink, MalformedFrameClosesTheConnection) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("helper.sock"));
    StandInHelper helper(path);
    Recorder recorder;
    SocketHelperLink link(path);
    link.setObserver(&recorder);
    link.connectToHelperTool();
    // Waits for the hello, so that the connection is up and its end counts as an interruption.
    ASSERT_TRUE(waitFor([&] { return link.processIdentifier() == 4321; }));
    // Four bytes that read as a big-endian length of 3, then three bytes that are not JSON: the
    // frame is complete, but its body cannot be parsed.
    const char junk[] = {0, 0, 0, 3, 'x', 'y', 'z'};
    helper.client->write(junk, sizeof junk);
    helper.client->flush();
    ASSERT_TRUE(waitFor([&] { return recorder.interrupted == 1; }));
    EXPECT_FALSE(link.hasConnection());
}

}  // namespace
}  // namespace quorvane::app
