// The tunnel's side of the system network: utun interface, server host routes, DNS and the
// service record, tunnel and excluded routes, and taking all of it down again. Every change goes
// through the journal (JournaledChanges): tear-down undoes exactly what it holds, newest first,
// and the start-up clean-up replays what a helper that died left in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/scheduler.h"
#include "helper/net/dns_backend.h"
#include "helper/net/helper_reporter.h"
#include "helper/net/journaled_changes.h"
#include "helper/net/net_system.h"
#include "helper/net/network_journal.h"
#include "helper/net/network_model.h"
#include "helper/net/network_setup.h"
#include "helper/net/opened_utun.h"
#include "helper/net/route_queue.h"
#include "helper/net/utun_device.h"
#include "xpc/connect_config.h"
#include "xpc/utun_status.h"

namespace quorvane::helper::net {

// Set-up and tear-down run one at a time under a recursive lock of this object, on the caller's
// thread; open_utun_anyway holds it through split mode's wait (at most 10 x 2 s). The field
// accessors, the gateway lookup and reconcileGateway (the gateway watch's, on the watchdog's
// thread) take only a short lock of their own and never wait for the route queue. It calls
// nothing above it: results go back as values, codes and texts through the reporter.
class UtunNetworkSetup : public NetworkSetup {
 public:
    static constexpr int kFirstUnit = 9;
    static constexpr int kLastUnit = 11;
    static constexpr unsigned kMtu = 1320;
    static constexpr int kSplitRetries = 10;
    static constexpr int kSplitRetrySeconds = 2;

    // The journal lives in stateDir, the service records in runtimeDir. Excluded routes are
    // added on the route queue, a serial queue of scheduler.
    UtunNetworkSetup(NetSystem& system, DnsBackend& dns, HelperReporter& reporter,
                     Scheduler& scheduler, std::string runtimeDir, std::string stateDir);
    ~UtunNetworkSetup() override;

    // Opens utun<unit> and gives it the configuration's "dhcp" address. Returns the descriptor, -2
    // when the TUN device cannot be opened, -1 when the interface cannot be created.
    int open_utun(int unit);
    // Stores config and, unless an interface is open, opens one and runs the whole set-up.
    // Returns the open interface, or the failure (-3 or -4) after reporting it; the caller then
    // disconnects.
    OpenedUtun open_utun_anyway(const xpc::ConnectConfig& config);
    // Adds the server host routes through the physical gateway; returns that gateway ("" when
    // none could be read).
    std::string utunServerIPAdd2LocalGateWay();
    void dealOpen();
    // "" or the failure that ends the attempt (a tunnel route the kernel refused).
    std::string dealConnetRoute();
    void close_utun_anyway();
    // Queues a move of every journaled route via a gateway onto the physical gateway and
    // interface of the moment the move runs (each old route undone, each new one recorded) and
    // returns at once, without the set-up's lock: the watchdog calls it. The move runs on the
    // route queue, behind the adds queued before it, a run of routes at a time. Nothing is queued
    // before a set-up has finished; a tear-down that begins before the move has ended stops it
    // between two runs, and a newer request takes over from an older one. Nothing moves when no
    // gateway can be read.
    void reconcileGateway();
    // Stops the queued route changes and a move in progress (waiting for its current run), then
    // undoes the journal newest first; returns once every undo has run. What could not be undone
    // stays in the journal for the next start.
    void dealDisconnect() override;
    // Replays a journal an earlier helper left, then removes routes with the helper's protocol
    // value and leftover service records.
    void cleanUpLeftovers() override;

    int utun_fd() const { return utunFd_.load(); }
    int utun_num() const { return utunNum_.load(); }
    std::shared_ptr<UtunDevice> device() const;
    // The gateway watch's reading: the physical gateway, the tunnel's own interface passed over.
    PhysicalRoute currentPhysicalRoute() const;
    QVNetworkModel& model() { return model_; }
    JournaledChanges& changes() { return changes_; }
    // Blocks until every queued route change has run (tests, orderly shut-down); the scheduler
    // must run on other threads.
    void drainRouteQueue();

 private:
    std::string utunName() const;
    std::string serviceName() const;
    xpc::ConnectConfig configCopy() const;
    std::vector<Route> itemRoutes(const std::vector<xpc::Cidr>& items, const std::string& gateway,
                                  const std::string& interface);
    OpenedUtun failClosed(const std::string& reason);
    bool defaultRouteOnUtun();
    void applyDns();
    void queueRouteAdd(std::vector<Route> routes);
    // The queued move of reconcileGateway, for the set-up that ended in the route queue's epoch.
    void moveRoutesToGateway(uint64_t epoch, uint64_t request);
    // Whether the move asked for as request in epoch still has to go on.
    bool moveWanted(uint64_t epoch, uint64_t request) const;
    void cancelQueuedRoutes();
    void removeServiceRecords();
    void log(const std::string& key, const std::string& text);

    NetSystem& system_;
    DnsBackend& dns_;
    HelperReporter& reporter_;
    std::string runtimeDir_;
    QVNetworkModel model_;
    NetworkJournal journal_;
    JournaledChanges changes_;

    mutable std::recursive_mutex operationMutex_;  // one set-up or tear-down at a time
    mutable std::mutex fieldsMutex_;
    xpc::ConnectConfig config_;
    std::shared_ptr<UtunDevice> device_;
    std::atomic<int> utunFd_{-1};
    std::atomic<int> utunNum_{0};
    std::string configError_;              // why open_utun could not configure the interface
    std::vector<std::string> plannedDns_;  // servers dealOpen chose, applied after the routes
    // The route queue's epoch at the end of the last set-up; a move acts only while it is
    // current, that is until the tear-down cancels the queue. None before the first set-up.
    static constexpr uint64_t kNoSetUp = UINT64_MAX;
    std::atomic<uint64_t> setUpEpoch_{kNoSetUp};
    std::atomic<uint64_t> moveRequests_{0};  // the newest reconcileGateway's number

    RouteQueue cmdRouteQueue_;  // last: cancelled before the fields above go
};

// QUORVANE_HELPER_RUNTIME_DIR from the environment, else the build's runtime directory.
std::string helperRuntimeDir();

}  // namespace quorvane::helper::net
