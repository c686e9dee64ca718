// The helper's life: installation, activation, polling with the version handshake, and the link's
// end.
#include <QString>

#include "connnect_help.h"

namespace quorvane::app {

namespace {
// The first poll runs with n = 20 and the count falls to 0, which makes 21 polls; the call with n
// = -1, about 10.5 seconds after the first, reports the failure.
constexpr int kPollsAfterFirst = 20;
constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr auto kCheckAfterFirstInstall = std::chrono::seconds(5);

std::optional<long long> integerValue(const QString& text) {
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}
}  // namespace

void ConnnectHelp::installHelper() {
    runInstallation(false);
}

// The installation blocks, so it runs on a worker and its outcome returns to the main thread.
// Scheduler and installer are captured as copies because the object may be gone while the worker
// runs; alive is tested before a member is touched.
void ConnnectHelp::runInstallation(bool checkAfter) {
    if (installing_)
        return;  // one administrator prompt at a time; its outcome decides
    installing_ = true;
    auto scheduler = seams_.scheduler;
    std::shared_ptr<HelperInstaller> installer = installer_;
    auto alive = std::weak_ptr<bool>(alive_);
    scheduler->postGlobal([this, scheduler, installer, alive, checkAfter] {
        if (!alive.lock())
            return;
        const bool installed = installer->installHelper();
        scheduler->postMain([this, alive, installed, checkAfter] {
            if (!alive.lock())
                return;
            // Cleared before afterInstall, since an installation requested from inside it would
            // otherwise be dropped.
            installing_ = false;
            afterInstall(installed);
            if (checkAfter)
                later(kCheckAfterFirstInstall, [this] { checkAndSet(); });
        });
    });
}

void ConnnectHelp::afterInstall(bool installed) {
    if (installed) {
        tryXPCConnect();
        return;
    }
    // Stored directly: a refused or failed installation starts no new one.
    xpcStatus_.store(WQXPCStatusFailed);
    tellXpcStatus(WQXPCStatusFailed);
}

void ConnnectHelp::checkAndSet() {
    checkAndSetThen({});
}

// next is posted to the main thread whether or not the job had to be enabled, and only once
// enableHelperJob has returned, as that call may wait for an administrator.
void ConnnectHelp::checkAndSetThen(std::function<void()> next) {
    auto scheduler = seams_.scheduler;
    std::shared_ptr<HelperInstaller> installer = installer_;
    auto alive = std::weak_ptr<bool>(alive_);
    scheduler->postGlobal([scheduler, installer, alive, next = guarded(std::move(next))] {
        if (!alive.lock())
            return;
        if (installer->helperJobDisabled())
            installer->enableHelperJob();
        scheduler->postMain(next);
    });
}

// Begins a fresh round of polls. Starting also moves the status off Updating, so a mismatch found
// after an installation can again start an update.
void ConnnectHelp::tryXPCConnect() {
    setXpcStatus(WQXPCStatusStarting);
    onMain([this] {
        // The old connection must go first: while its process identifier is known, poll would take
        // the replaced helper for a running one and stop at once.
        if (seams_.link->hasConnection()) {
            seams_.link->dropConnection();
            helperSessionEnded();  // the dropped connection's reports no longer come
        }
        ++pollGeneration_;
        tryConnectXPC(kPollsAfterFirst);
    });
}

void ConnnectHelp::tryConnectXPC(int n) {
    poll(n, pollGeneration_);
}

void ConnnectHelp::poll(int n, uint64_t generation) {
    if (generation != pollGeneration_)
        return;  // a newer round of polls has started
    if (seams_.link->processIdentifier() >= 1)
        return;  // the helper runs; its version reply decides
    // Out of attempts. The Failed status also asks for an installation through setXpcStatus, and
    // its success begins a new round by way of tryXPCConnect.
    if (n < 0) {
        applog(QStringLiteral("连接 helper 失败 退出"));
        setStatus(WQStatusFailed);
        setXpcStatus(WQXPCStatusFailed);
        return;
    }
    // Asked again on each poll, because the link drops calls to a helper it cannot reach.
    connectToHelperTool();
    getConnect().getVersionwithReply(
        [this, alive = std::weak_ptr<bool>(alive_)](const std::vector<std::string>& version) {
            if (alive.lock())
                onVersionReply(version);
        });
    later(kPollInterval, [this, n, generation] { poll(n - 1, generation); });
}

// The first element is compared as text and the last as a number, so builds "0120" and "120" match
// while short versions "1.2" and "1.20" differ. An empty reply, or a build that is no integer,
// counts as a mismatch.
void ConnnectHelp::onVersionReply(const std::vector<std::string>& version) {
    bool same = false;
    if (!version.empty()) {
        const QString shortVersion = QString::fromStdString(version.front());
        const auto build = integerValue(QString::fromStdString(version.back()));
        const auto ownBuild = integerValue(seams_.versionBuild);
        same = shortVersion == seams_.versionShort && build && ownBuild && *build == *ownBuild;
    }
    if (same) {
        setXpcStatus(WQXPCStatusReady);
        return;
    }
    // The stop request goes out before the Updating status, which starts the installation of the
    // replacement.
    stopHelper();
    setXpcStatus(WQXPCStatusUpdating);
}

void ConnnectHelp::setXpcStatus(WQXPCStatus s) {
    if (s == WQXPCStatusUpdating && xpcStatus_.load() == WQXPCStatusUpdating)
        return;  // one update per mismatch
    xpcStatus_.store(s);
    tellXpcStatus(s);
    if (s == WQXPCStatusFailed || s == WQXPCStatusUpdating)
        installHelper();
}

void ConnnectHelp::tellXpcStatus(WQXPCStatus s) {
    if (delegate_)
        delegate_->helperWQXPCStatus(s);
}

void ConnnectHelp::connectToHelperTool() {
    seams_.link->connectToHelperTool();
}

xpc::HelperToolProtocol& ConnnectHelp::getConnect() {
    return seams_.link->proxy();
}

void ConnnectHelp::stopHelper() {
    getConnect().stop();
}

void ConnnectHelp::helperLinkInvalidated() {
    // The link has dropped the connection; the next call makes a new one.
}

void ConnnectHelp::helperLinkInterrupted() {
    applog(QStringLiteral("helper 异常中断, 退出"));
    setStatus(WQStatusFailed);
    helperSessionEnded();  // no report of the session comes any more
}

}  // namespace quorvane::app
