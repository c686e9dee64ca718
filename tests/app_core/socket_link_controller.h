// A connection controller on the real scheduler and the real socket link, talking to a stand-in
// helper in a temporary folder; the installer, the network watch and the account are fakes, and
// the wake signal is the given one (a fake when none is given). Main thread only.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "connnect_help_fakes.h"
#include "qt_scheduler.h"
#include "socket_helper_link.h"
#include "stand_in_helper.h"

namespace quorvane::app::testing {

struct SocketLinkController {
    explicit SocketLinkController(std::unique_ptr<WakeSignal> wake = {}) {
        ConnnectHelpSeams seams;
        seams.scheduler = std::make_shared<QtScheduler>();
        seams.link = std::make_unique<SocketHelperLink>(path);
        seams.installer = std::make_unique<FakeInstaller>();
        seams.reachability = std::make_unique<FakeReachability>();
        seams.wake = wake ? std::move(wake) : std::make_unique<FakeWake>();
        seams.account = account;
        seams.defaults = defaults;
        seams.versionShort = QStringLiteral("1.0");
        seams.versionBuild = QStringLiteral("66");
        help = std::make_unique<ConnnectHelp>(&delegate, std::move(seams));
    }
    // Starts the controller; true once the stand-in helper is ready.
    bool startUntilReady() {
        help->start();
        return waitFor([&] { return help->xpcStatus() == WQXPCStatusReady; });
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("helper.sock"));
    StandInHelper helper{path};
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    RecordingDelegate delegate;
    std::unique_ptr<ConnnectHelp> help;
};

}  // namespace quorvane::app::testing
