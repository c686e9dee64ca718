// Fakes of the connection controller's seams, recording what the controller asks of them.
#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/manual_scheduler.h"
#include "connnect_help.h"

namespace quorvane::app::testing {

// Replaces everything around the connection controller with recorders, so a test can drive it
// through virtual time. Calls from the controller land in public vectors and counters, while
// version replies, session completions and network or wake handlers are stored for the test to
// invoke when it plays the other side. ControllerFixture wires the fakes together, gives four of
// them to the controller and keeps raw pointers for inspection. Scheduled work runs when the test
// calls settle() or advance(), so a result is normally checked after one of these.
class FakeHelperLink final : public HelperLink, public xpc::HelperToolProtocol {
 public:
    void setObserver(HelperLinkObserver* observer) override { observer_ = observer; }
    bool hasConnection() const override { return connected_; }
    // Connecting twice counts once: connections rises only when the link goes from down to up.
    void connectToHelperTool() override {
        if (!connected_) {
            connected_ = true;
            ++connections;
        }
    }
    // Counts each call, even on a link already down, and leaves pid and the stored replies alone.
    // A test that plays a dead helper must clear pid itself.
    void dropConnection() override {
        connected_ = false;
        ++drops;
    }
    int64_t processIdentifier() const override { return pid; }
    // Using the proxy brings the link up first, so a call made after a drop also raises
    // connections.
    xpc::HelperToolProtocol& proxy() override {
        connectToHelperTool();
        return *this;
    }

    // The recorded name keeps its trailing colon, and count() compares whole strings, so "connect"
    // would find nothing. Clearing calls does not clear connectDictionaries.
    void connect(const nlohmann::json& d) override {
        calls.push_back("connect:");
        connectDictionaries.push_back(d);
    }
    void disconnect() override { calls.push_back("disconnect"); }
    void stop() override { calls.push_back("stop"); }
    void wakeup_notify() override { calls.push_back("wakeup_notify"); }
    void network_notify() override { calls.push_back("network_notify"); }
    // The reply is kept unanswered, which is how a silent helper looks to the controller. A test
    // answers poll i by invoking replies[i].
    void getVersionwithReply(xpc::VersionReply reply) override {
        calls.push_back("getVersionwithReply:");
        replies.push_back(std::move(reply));
    }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }
    HelperLinkObserver* observer() const { return observer_; }

    // Tests leave this at 0 for a helper that has not said hello and set any other value for one
    // that has.
    int64_t pid = 0;
    int connections = 0;
    int drops = 0;
    std::vector<std::string> calls;
    std::vector<nlohmann::json> connectDictionaries;
    std::vector<xpc::VersionReply> replies;

 private:
    HelperLinkObserver* observer_ = nullptr;
    bool connected_ = false;
};

class FakeInstaller final : public HelperInstaller {
 public:
    bool helperInstalled() const override { return installed; }
    // A refused installation is counted too, and success does not change installed.
    bool installHelper() override {
        ++installs;
        return installSucceeds;
    }
    bool helperJobDisabled() override {
        ++disabledChecks;
        return disabled;
    }
    // Leaves disabled as it was, so later checks still report a disabled job.
    void enableHelperJob() override { ++enables; }

    bool installed = true;
    bool installSucceeds = true;
    bool disabled = false;
    int installs = 0;
    int disabledChecks = 0;
    int enables = 0;
};

class FakeReachability final : public ReachabilityMonitor {
 public:
    // No report is made on start; the first one comes when the test invokes handler.
    void start(Handler h) override { handler = std::move(h); }
    Handler handler;
};

class FakeWake final : public WakeSignal {
 public:
    void start(Handler h) override { handler = std::move(h); }
    Handler handler;
};

class FakeAccount final : public ConnectAccount {
 public:
    struct Request {
        User user;
        QString pubKey;
        SessionCompletion completion;
    };
    User currentUser() const override { return user; }
    // Answered requests stay in the vector, so its size is the number of session requests so far.
    // A reference into it dies when a further request makes it grow.
    void initConnectSession(const User& u, const QString& pubKey,
                            SessionCompletion completion) override {
        requests.push_back({u, pubKey, std::move(completion)});
    }
    void reportUsage(const QMap<QString, QString>& record) override { reports.push_back(record); }

    User user{QStringLiteral("demo@quorvane.test"), QStringLiteral("secret"),
              QStringLiteral("token")};
    std::vector<Request> requests;
    std::vector<QMap<QString, QString>> reports;
};

class MemoryDefaults final : public UserDefaults {
 public:
    // A key that was never set gives an invalid QVariant.
    QVariant value(const QString& key) const override {
        QMutexLocker lock(&mutex_);
        return values_.value(key);
    }
    void setValue(const QString& key, const QVariant& value) override {
        QMutexLocker lock(&mutex_);
        values_.insert(key, value);
    }
    void remove(const QString& key) override {
        QMutexLocker lock(&mutex_);
        values_.remove(key);
    }

 private:
    mutable QMutex mutex_;
    QMap<QString, QVariant> values_;
};

class RecordingDelegate final : public ConnnectHelpDelegate {
 public:
    void connectStatus(WQStatus status, const QString& msg) override {
        statuses.emplace_back(status, msg);
    }
    void helperWQXPCStatus(WQXPCStatus status) override { xpcStatuses.push_back(status); }
    void connectResult(const QJsonObject&) override {}

    std::vector<std::pair<WQStatus, QString>> statuses;
    std::vector<WQXPCStatus> xpcStatuses;
};

// A controller on a virtual clock with every seam faked.
struct ControllerFixture {
    ControllerFixture() {
        auto l = std::make_unique<FakeHelperLink>();
        auto i = std::make_unique<FakeInstaller>();
        auto r = std::make_unique<FakeReachability>();
        auto w = std::make_unique<FakeWake>();
        // The raw pointers must be taken before the moves below, which leave the unique_ptrs null.
        link = l.get();
        installer = i.get();
        reachability = r.get();
        wake = w.get();
        ConnnectHelpSeams seams;
        seams.scheduler = scheduler;
        seams.link = std::move(l);
        seams.installer = std::move(i);
        seams.reachability = std::move(r);
        seams.wake = std::move(w);
        seams.account = account;
        seams.defaults = defaults;
        seams.versionShort = QStringLiteral("1.0");
        // The leading zero matters: a helper answering "66" must still count as the same build.
        seams.versionBuild = QStringLiteral("066");
        seams.log = [this](const QString& text) { logs.push_back(text); };
        help = std::make_unique<ConnnectHelp>(&delegate, std::move(seams));
    }
    // Runs everything due now, worker tasks included, until nothing is left.
    void settle() {
        // Ten passes rather than a test for emptiness: a worker task may post to the main queue
        // and the reverse, and the bound also ends work that keeps reposting itself.
        for (int i = 0; i < 10; ++i) {
            scheduler->runGlobal();
            scheduler->runDue();
        }
    }
    void advance(std::chrono::milliseconds step) {
        // Work already due runs at the old time first, so timers it starts are measured from there
        // and not from after the step.
        settle();
        scheduler->advance(step);
        settle();
    }
    void setAutoConnect(bool on) { defaults->setValue(QStringLiteral("BootEntryKey"), on); }
    bool logged(const QString& text) const {
        for (const auto& l : logs)
            if (l == text)
                return true;
        return false;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    RecordingDelegate delegate;
    std::vector<QString> logs;
    FakeHelperLink* link = nullptr;
    FakeInstaller* installer = nullptr;
    FakeReachability* reachability = nullptr;
    FakeWake* wake = nullptr;
    // Declared last and so destroyed first, while the delegate, the logs and the scheduler it uses
    // still exist.
    std::unique_ptr<ConnnectHelp> help;
};

}  // namespace quorvane::app::testing
