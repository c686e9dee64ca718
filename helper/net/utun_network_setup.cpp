/*
 * Brings up the tunnel's interface, routes, service record and DNS for a session, and takes them
 * away again. open_utun_anyway opens and configures a unit, pins the servers to the physical
 * gateway, plans DNS in dealOpen and lets dealConnetRoute add the tunnel's routes before DNS is
 * switched. These changes go through changes_ and are recorded in journal_, which is what
 * dealDisconnect undoes and cleanUpLeftovers replays at start-up. Slow route work runs on
 * cmdRouteQueue_, whose epochs keep it from outliving its session. operationMutex_ serialises
 * set-up and tear-down, and fieldsMutex_ guards the device and the configuration.
 */
#include "helper/net/utun_network_setup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <quorvane/build_config.h>

#include "helper/net/daemon_log.h"
#include "helper/net/resolv_conf_dns.h"
#include "helper/net/service_record.h"
#include "helper/net/validation.h"

namespace quorvane::helper::net {

namespace {

using nlohmann::json;

// A running run of route adds ends within this; the wait is only a guard against a hang.
constexpr auto kRouteQueueStopLimit = std::chrono::seconds(120);

// Lists failures only, so callers take an empty text to mean that every route was added.
std::string resultsText(const std::vector<RouteResult>& results) {
    std::string text;
    for (const auto& result : results) {
        if (result.error != 0) {
            text += routeFailureText(result) + "; ";
        }
    }
    return text;
}

// This text is only for the log; the routes themselves are added through changes_.
std::string addLine(const Route& route) {
    return "ip route add " + describeRoute(route) + ";";
}
std::string deleteLine(const Route& route) {
    return "ip route del " + describeRoute(route) + ";";
}

}  // namespace

std::string helperRuntimeDir() {
    const char* fromEnvironment = std::getenv("QUORVANE_HELPER_RUNTIME_DIR");
    // Only an absolute path is accepted; an empty or relative value falls back to the built-in
    // directory.
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        return fromEnvironment;
    }
    return QUORVANE_HELPER_RUNTIME_DIR;
}

UtunNetworkSetup::UtunNetworkSetup(NetSystem& system, DnsBackend& dns, HelperReporter& reporter,
                                   Scheduler& scheduler, std::string runtimeDir,
                                   std::string stateDir)
    : system_(system),
      dns_(dns),
      reporter_(reporter),
      runtimeDir_(std::move(runtimeDir)),
      model_(system, dns),
      journal_(std::move(stateDir), JournalScope{dns.resolvConfPath(), runtimeDir_}),
      changes_(system, dns, journal_),
      cmdRouteQueue_(scheduler) {}

// Queued tasks capture this, so they are cancelled before the members go.
UtunNetworkSetup::~UtunNetworkSetup() {
    cancelQueuedRoutes();
}

// --- fields -----------------------------------------------------------------------------------

std::shared_ptr<UtunDevice> UtunNetworkSetup::device() const {
    std::lock_guard lock(fieldsMutex_);
    return device_;
}

PhysicalRoute UtunNetworkSetup::currentPhysicalRoute() const {
    return model_.getRouteWithoutUtun(utunName());
}

void UtunNetworkSetup::drainRouteQueue() {
    // The empty task goes behind the work already queued, so waiting for it waits for that work,
    // up to the limit.
    cmdRouteQueue_.postAndWait([] {}, kRouteQueueStopLimit);
}

void UtunNetworkSetup::cancelQueuedRoutes() {
    cmdRouteQueue_.cancel();
}

std::string UtunNetworkSetup::utunName() const {
    return "utun" + std::to_string(utun_num());
}

std::string UtunNetworkSetup::serviceName() const {
    return kServicePrefix + std::to_string(utun_num());
}

xpc::ConnectConfig UtunNetworkSetup::configCopy() const {
    // Callers work on a copy, so the lock is not held during slow system calls.
    std::lock_guard lock(fieldsMutex_);
    return config_;
}

void UtunNetworkSetup::log(const std::string& key, const std::string& text) {
    reporter_.setConnectDic(json{{key, text}});
}

// --- set-up ---------------------------------------------------------------------------------

int UtunNetworkSetup::open_utun(int unit) {
    // Returns the descriptor, or a negative code when the unit could not be opened. A unit that
    // opens but cannot be configured still returns its descriptor and leaves the reason in
    // configError_, so the caller has to check both.
    int error = 0;
    auto device = system_.openTun(unit, &error);
    if (!device) {
        // A failure without a negative code becomes -1, so it cannot be mistaken for a descriptor.
        return error < 0 ? error : -1;
    }
    const int fd = device->fd();
    {
        // Stored before the interface is configured, so that close_utun_anyway can find and
        // release the device if a later step fails.
        std::lock_guard lock(fieldsMutex_);
        device_ = device;
    }
    const auto config = configCopy();
    InterfaceAddress address;
    address.mtu = kMtu;
    std::string destination;
    if (const auto& cidr = config.dhcpCidr) {
        address.peer = cidr->address;
        address.prefix = prefixFromNetmask(netmaskFromPrefix(cidr->prefix));
        destination = formatIpv4(cidr->address);
    } else {
        address.prefix = prefixFromNetmask(0xFFFFFFFCu);
    }
    const auto& ip = config.dhcpIp;
    if (!ip) {
        configError_ = "utun" + std::to_string(unit) + " not configured: invalid dhcp ip";
        return fd;
    }
    address.local = *ip;
    const std::string name = device->name();
    const std::string line =
        "ip address add " + formatIpv4(address.local) +
        (destination.empty() ? "/" + std::to_string(address.prefix)
                             : " peer " + destination + "/" + std::to_string(address.prefix)) +
        " dev " + name + "; ip link set " + name + " mtu " + std::to_string(kMtu) + " up";
    JournalEntry change;
    change.kind = ChangeKind::Interface;
    change.name = name;
    std::string output;
    // output is captured separately because make can also fail with a text of its own. The log
    // shows the system's answer if there is one, otherwise make's failure.
    const std::string failure = changes_.make(change, [&] {
        output = system_.configureInterface(name, address);
        return output;
    });
    log("msg", "if===执行:" + line + ", 返回=" + (output.empty() ? failure : output));
    if (!failure.empty()) {
        configError_ = name + " not configured: " + failure;
    }
    return fd;
}

OpenedUtun UtunNetworkSetup::open_utun_anyway(const xpc::ConnectConfig& config) {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(fieldsMutex_);
        config_ = config;
    }
    // A tunnel that is already up is handed back as it is, with an empty gateway. The new
    // configuration has been stored by now, but no address, route or DNS change is made for it.
    if (utun_fd() >= 1 && utun_num() > 0) {
        return {device(), 0, {}};
    }
    utunNum_ = 0;
    configError_.clear();
    // The first unit that opens ends the search, even if configuring it failed; only units that
    // cannot be opened are passed over. If none opens, utunFd_ keeps the last negative code.
    for (int unit = kFirstUnit; unit <= kLastUnit; ++unit) {
        utunFd_ = open_utun(unit);
        if (utunFd_ >= 1) {
            utunNum_ = unit;
            break;
        }
    }
    if (utunFd_ < 0) {
        reporter_.setUtunStatus(xpc::UtunStatusOpenUtunFailed);
        return {nullptr, xpc::UtunStatusOpenUtunFailed, {}};
    }
    // Checked before any route is added, so traffic is not sent into an interface without a
    // working address.
    if (!configError_.empty()) {
        return failClosed(configError_);
    }
    // The server routes come first: once the tunnel's routes are in, the tunnel's own packets to
    // its servers would otherwise be sent into the tunnel.
    const std::string gateway = utunServerIPAdd2LocalGateWay();
    dealOpen();
    if (const auto error = dealConnetRoute(); !error.empty()) {
        auto failed = failClosed(error);
        failed.gateway = gateway;
        return failed;
    }
    // Taken only after everything has succeeded; until then reconcileGateway has no epoch of this
    // set-up to queue a move under.
    setUpEpoch_ = cmdRouteQueue_.epoch();
    return {device(), 0, gateway};
}

// The attempt ends with nothing of it left once the caller's disconnect has undone the journal.
OpenedUtun UtunNetworkSetup::failClosed(const std::string& reason) {
    log("msg", "配置失败, 断开: " + reason);
    reporter_.setUtunStatus(xpc::UtunStatusConfigError);
    return {nullptr, xpc::UtunStatusConfigError, {}};
}

std::vector<Route> UtunNetworkSetup::itemRoutes(const std::vector<xpc::Cidr>& items,
                                                const std::string& gateway,
                                                const std::string& interface) {
    std::vector<Route> routes;
    routes.reserve(items.size());
    for (const auto& item : items) {
        // Items that do not give a route are dropped without a message, so the result can be
        // shorter than the input.
        if (auto route = routeFromCidr(item, gateway, interface)) {
            routes.push_back(std::move(*route));
        }
    }
    return routes;
}

std::string UtunNetworkSetup::utunServerIPAdd2LocalGateWay() {
    if (utun_num() < kFirstUnit) {
        return {};
    }
    const auto physical = model_.getRouteWithoutUtun(utunName());
    const auto config = configCopy();
    std::vector<Route> hostRoutes;
    for (const auto* entries : {&config.pop, &config.relay}) {
        for (const auto& entry : *entries) {
            const auto server = parseAddress(entry.address);
            if (!server) {
                continue;
            }
            auto route =
                routeFromItem(formatIpv4(*server) + "/32", physical.gateway, physical.interface);
            if (route && !physical.gateway.empty() &&
                std::find(hostRoutes.begin(), hostRoutes.end(), *route) == hostRoutes.end()) {
                hostRoutes.push_back(*route);
            }
        }
    }
    // A refused server route is logged and the set-up goes on, unlike a refused tunnel route in
    // dealConnetRoute.
    if (const auto failed = resultsText(changes_.addRoutes(hostRoutes)); !failed.empty()) {
        log("msg", "server host routes not added: " + failed);
    }
    return physical.gateway;
}

void UtunNetworkSetup::dealOpen() {
    const std::string interface = utunName();
    const std::string service = serviceName();
    const auto physical = model_.getRouteWithoutUtun(interface);
    const auto config = configCopy();
    const auto& ip = config.dhcpIp;
    const auto& cidr = config.dhcpCidr;
    std::vector<std::string> servers;
    for (const uint32_t server : config.dnsServers) {
        servers.push_back(formatIpv4(server));
    }
    // When the configuration gives no DNS, whatever dnsServers holds is dropped in favour of the
    // physical interface's own servers.
    if (!config.dnsGiven) {
        servers.clear();
        for (const auto& server : model_.getDnsFromDevice(physical.interface)) {
            if (parseAddress(server)) {
                servers.push_back(server);  // the pattern also matches 999.1.2.3
            }
        }
    }
    std::string serverText;
    for (const auto& server : servers) {
        serverText += (serverText.empty() ? "" : " ") + server;
    }
    const json record{{"service", service},
                      {"Addresses", ip ? formatIpv4(*ip) : ""},
                      {"DestAddresses", cidr ? formatIpv4(cidr->address) : ""},
                      {"InterfaceName", interface},
                      {"ServerAddresses", servers},
                      {"dns", dns_.name()}};
    std::string script = "service " + service + "\n";
    script += "Addresses " + record["Addresses"].get<std::string>() + "\n";
    script += "DestAddresses " + record["DestAddresses"].get<std::string>() + "\n";
    script += "InterfaceName " + interface + "\n";
    script += "ServerAddresses " + serverText + " (" + dns_.name() + ")\n";
    script += "write " + serviceRecordPath(runtimeDir_, service) + "\n";
    log("", "dealOpen,doScutilCMD====" + script);

    // The full path is the change's name, so the undo can find the file without knowing the unit
    // number.
    JournalEntry change;
    change.kind = ChangeKind::ServiceRecord;
    change.name = serviceRecordPath(runtimeDir_, service);
    // The directory is opened, and made if missing, inside the action. A failure is only logged,
    // since the session can run without its record.
    const auto error = changes_.make(change, [&] {
        const OwnDirectory dir(runtimeDir_, OwnDirectory::Missing::Make);
        return writeServiceRecord(dir, service, record);
    });
    if (!error.empty()) {
        log("msg", "service record not written: " + error);
    }
    // Redirected only once the routes that carry the servers are in place.
    plannedDns_ = servers;
}

void UtunNetworkSetup::applyDns() {
    // The plan is used once. A moved-from vector has no guaranteed content, so it is cleared
    // explicitly and a second call does nothing.
    const auto servers = std::move(plannedDns_);
    plannedDns_.clear();
    if (servers.empty()) {
        return;
    }
    std::string error;
    // plan is shown the change of resolv.conf that is still pending, if any, so that it can start
    // from what was saved then.
    const auto pending = journal_.newest(ChangeKind::ResolvConf, dns_.resolvConfPath());
    auto change = dns_.plan(utunName(), servers, pending ? &*pending : nullptr, &error);
    if (change) {
        // One pending change of the file at a time: the new one takes the older one's place,
        // starting from its saved bytes, or from another writer's that the older one would leave.
        const bool replaces = pending && change->kind == pending->kind;
        // The older entry's id is passed only when both changes are of the same kind; a change of
        // another kind is recorded beside it. If plan gives no change, its own error reaches the
        // log below.
        error = changes_.make(
            *change, [&] { return dns_.apply(*change); },
            replaces ? std::optional(pending->id) : std::nullopt);
    }
    if (!error.empty()) {
        log("msg", "DNS change failed: " + error);
    }
}

bool UtunNetworkSetup::defaultRouteOnUtun() {
    const std::string interface = utunName();
    for (const auto& route : system_.routes()) {
        // Only a /0 route counts; the two /1 halves of a whole-traffic session do not.
        if (route.prefix == 0 && route.interface == interface) {
            return true;
        }
    }
    return false;
}

// Excluded networks: what the kernel refuses is logged and the session goes on (their traffic
// stays off the tunnel either way). Each run of adds is a task of the route queue, so a
// tear-down or exit stops the adds between two runs.
void UtunNetworkSetup::queueRouteAdd(std::vector<Route> routes) {
    // Shared by all the runs, so that the last one logs every failure in a single message. If the
    // queue is cancelled before the last run, the collected text is not logged.
    auto failed = std::make_shared<std::string>();
    // If a run held 200 routes, 450 routes would become tasks of 200, 200 and 50, and only the
    // third would have last set. An empty list posts nothing.
    for (size_t first = 0; first < routes.size(); first += JournaledChanges::kRouteRun) {
        const auto end = std::min(routes.size(), first + JournaledChanges::kRouteRun);
        std::vector<Route> run(routes.begin() + static_cast<long>(first),
                               routes.begin() + static_cast<long>(end));
        cmdRouteQueue_.post([this, run = std::move(run), failed, last = end == routes.size()] {
            *failed += resultsText(changes_.addRoutes(run));
            if (last && !failed->empty()) {
                log("msg", "exclude_routes not added: " + *failed);
            }
        });
    }
}

std::string UtunNetworkSetup::dealConnetRoute() {
    if (utun_num() < kFirstUnit) {
        return {};
    }
    const auto config = configCopy();
    log("msg",
        "utun 是重新创建的. 开始添加路由表, routeInfo===" + std::to_string(config.routes.size()));
    const std::string interface = utunName();
    const auto physical = model_.getRouteWithoutUtun(interface);
    if (config.wholeTraffic) {
        // Two halves through the tunnel outrank the system's default route, which stays.
        const auto halves = itemRoutes({{0, 1}, {0x80000000u, 1}}, "", interface);
        if (const auto failed = resultsText(changes_.addRoutes(halves)); !failed.empty()) {
            return "dealConnetRoute: " + failed;
        }
        // The session then keeps using the physical network's DNS servers, so each gets a /32
        // route past the tunnel. A server that is the gateway itself is skipped, as a route to the
        // gateway through itself is no use.
        if (!config.dnsGiven) {
            std::vector<Route> dnsRoutes;
            for (const auto& server : model_.getDnsFromDevice(physical.interface)) {
                const auto address = parseAddress(server);
                if (!address || server == physical.gateway || physical.gateway.empty()) {
                    continue;
                }
                dnsRoutes.push_back(
                    *routeFromItem(server + "/32", physical.gateway, physical.interface));
            }
            std::string line;
            for (const auto& route : dnsRoutes) {
                line += addLine(route);
            }
            const std::string output = resultsText(changes_.addRoutes(dnsRoutes));
            log("msg", "dealConnetRoute,执行:" + line + ", 返回:" + output);
        }
    } else {
        // The system's default route is never changed; only wait while one sits on the tunnel.
        const std::string line = physical.gateway.empty()
                                     ? "ip route show default;"
                                     : "ip route show default via " + physical.gateway + " dev " +
                                           physical.interface + ";";
        log("msg", "没有 0.0.0.0, 需要 处理路由==执行:" + line + ", 返回=");
        // The loop only watches and waits; after the last retry the set-up goes on even if the
        // default route is still on the tunnel. open_utun_anyway holds operationMutex_ throughout,
        // so a tear-down has to wait too.
        for (int retry = 1; retry <= kSplitRetries && defaultRouteOnUtun(); ++retry) {
            log("msg", "没有 0.0.0.0 的处理失败了. 延迟2秒重试");
            system_.sleepSeconds(kSplitRetrySeconds);
            log("msg", "没有 0.0.0.0, 重试--=" + std::to_string(retry) + " 处理路由==执行:" + line +
                           ", 返回=");
        }
        // The tunnel's networks are in place before anything relies on them.
        const auto results = changes_.addRoutes(itemRoutes(config.routes, "", interface));
        // One refused network ends the set-up, and returning here leaves DNS as it was.
        if (const auto failed = resultsText(results); !failed.empty()) {
            return "routes: " + failed;
        }
    }
    applyDns();
    // Excluded networks need a physical gateway to go through; without one they are not queued.
    if (!physical.gateway.empty()) {
        queueRouteAdd(itemRoutes(config.excludeRoutes, physical.gateway, physical.interface));
    }
    return {};
}

// Until a set-up has finished, and from the start of its tear-down, its epoch is not current:
// nothing is queued then.
void UtunNetworkSetup::reconcileGateway() {
    const uint64_t epoch = setUpEpoch_;
    if (epoch == kNoSetUp || !cmdRouteQueue_.current(epoch)) {
        return;
    }
    // Each request outdates those before it. After three quick calls the counter stands at 3, so
    // the tasks for requests 1 and 2 stop at their next check and only the third carries on.
    const uint64_t request = ++moveRequests_;
    cmdRouteQueue_.postIn(epoch, [this, epoch, request] { moveRoutesToGateway(epoch, request); });
}

bool UtunNetworkSetup::moveWanted(uint64_t epoch, uint64_t request) const {
    return cmdRouteQueue_.current(epoch) && moveRequests_.load() == request;
}

// On the route queue. A tear-down cancels the queue and waits for the task in progress, so once
// it has begun at most the current run goes on, and the undo that follows it takes that run's
// routes away too.
void UtunNetworkSetup::moveRoutesToGateway(uint64_t epoch, uint64_t request) {
    if (!moveWanted(epoch, request)) {
        return;
    }
    // Read when the task runs rather than when it was requested, so it works with the latest
    // route. Without a gateway nothing is touched, and the old routes wait for a later request.
    const auto physical = model_.getRouteWithoutUtun(utunName());
    const auto gateway = parseAddress(physical.gateway);
    if (!gateway) {
        return;
    }
    std::vector<JournalEntry> stale;
    for (const auto& change : journal_.pending()) {
        if (change.kind == ChangeKind::Route && change.route.gateway != 0 &&
            (change.route.gateway != *gateway || change.route.interface != physical.interface)) {
            stale.push_back(change);
        }
    }
    size_t moved = 0;
    std::string notUndone;
    std::string notAdded;
    // Undoing and adding again run by run means that only one run's routes are missing at a time.
    // If the loop stops early, the remaining entries still carry the old gateway and the next move
    // finds them in the journal.
    for (size_t first = 0; first < stale.size() && moveWanted(epoch, request);
         first += JournaledChanges::kRouteRun) {
        const auto end = std::min(stale.size(), first + JournaledChanges::kRouteRun);
        std::vector<Route> routes;
        for (const auto& [change, result] :
             changes_.undo({stale.begin() + static_cast<long>(first),
                            stale.begin() + static_cast<long>(end)})) {
            // A route that could not be undone is reported and not added a second time.
            if (!result.done) {
                notUndone += result.note + "; ";
                continue;
            }
            Route route = change.route;
            route.gateway = *gateway;
            route.interface = physical.interface;
            routes.push_back(route);
        }
        notAdded += resultsText(changes_.addRoutes(routes));
        // Counts the routes taken off the old gateway, including those whose new add failed;
        // notAdded lists the latter.
        moved += routes.size();
    }
    if (moved > 0 || !notUndone.empty() || !notAdded.empty()) {
        log("msg", "routes moved to " + physical.gateway + " dev " + physical.interface + ": " +
                       std::to_string(moved) +
                       (notUndone.empty() ? "" : ", not undone: " + notUndone) +
                       (notAdded.empty() ? "" : ", not added: " + notAdded));
    }
}

// --- tear-down ------------------------------------------------------------------------------

void UtunNetworkSetup::close_utun_anyway() {
    // dealDisconnect locks this mutex again on the same thread, so it has to be a recursive one.
    std::lock_guard operation(operationMutex_);
    if (utun_fd() >= 1) {
        std::shared_ptr<UtunDevice> device;
        {
            std::lock_guard lock(fieldsMutex_);
            // Taken out under the lock and woken outside it. If the reader still holds a
            // reference, the interface lives on until it lets go.
            device = std::move(device_);
            device_.reset();
        }
        if (device) {
            device->requestClose();
        }
        utunFd_ = -1;
    }
    if (utun_num() >= kFirstUnit) {
        const std::string name = utunName();
        // The interface may already be gone with its last reference, so it is looked up before
        // being set down.
        const std::string output = model_.findUtun(name) ? system_.setLinkDown(name) : "";
        log("msg", "close_utun_anyway===执行:ip link set " + name + " down, 返回=" + output);
    }
    // Runs even when no device is open, so an attempt that ended in failClosed has its changes
    // undone too.
    dealDisconnect();
    utunNum_ = 0;
}

// Listed and removed through the directory opened once for them all.
void UtunNetworkSetup::removeServiceRecords() {
    const OwnDirectory dir(runtimeDir_, OwnDirectory::Missing::Fine);
    // Removes every record found by name, whether or not the journal knows of it. With
    // Missing::Fine, a directory that does not exist gives an empty list.
    for (const auto& service : listServiceRecords(dir)) {
        if (const auto note = dir.removeFile(service); !note.empty()) {
            log("msg", note);
        }
    }
}

void UtunNetworkSetup::dealDisconnect() {
    std::lock_guard operation(operationMutex_);
    // Nothing is added once the undo starts: a move that runs stops at its next run, and none is
    // queued from now on.
    cancelQueuedRoutes();
    // Servers planned by an attempt that failed before applyDns must not reach a later session.
    plannedDns_.clear();
    const auto config = configCopy();

    std::string removalScript;
    std::string restoreScript = "restore DNS (" + dns_.name() + ")";
    // The texts for the log are gathered before undoAll, while the changes are still pending.
    for (const auto& change : journal_.pending()) {
        if (change.kind == ChangeKind::ServiceRecord) {
            removalScript += "remove " + change.name + "\n";
        } else if (change.kind == ChangeKind::ResolvConf ||
                   change.kind == ChangeKind::ResolvedLink) {
            restoreScript += " of " + change.name;
        }
    }
    restoreScript += "\n";
    log("", "dealDisconnect,doScutilCMD====" + removalScript);
    log("", "close,doScutilCMD====" + restoreScript);

    // These addresses only sort the results below into log lines; what is undone depends on the
    // journal alone.
    std::vector<uint32_t> servers;
    for (const auto* entries : {&config.pop, &config.relay}) {
        for (const auto& [provider, address] : *entries) {
            log(entries == &config.pop ? "33333333" : "444444",
                "key====" + provider + ", value ==" + address);
            if (const auto server = parseAddress(address)) {
                servers.push_back(*server);
            }
        }
    }

    log("", "开始移除 exclude_routes");
    const auto undone = changes_.undoAll();
    log("", "结束  移除 exclude_routes");

    std::string restored;
    std::string serverLine;
    std::string serverResults;
    for (const auto& [change, result] : undone) {
        if (change.kind == ChangeKind::ResolvConf || change.kind == ChangeKind::ResolvedLink) {
            restored += result.note;
        } else if (change.kind == ChangeKind::Route && change.route.prefix == 32 &&
                   change.route.gateway != 0 &&
                   std::find(servers.begin(), servers.end(), change.route.destination) !=
                       servers.end()) {
            serverLine += deleteLine(change.route);
            serverResults += result.note.empty() ? "" : result.note + "; ";
        } else if (change.kind == ChangeKind::ServiceRecord && !result.note.empty()) {
            // It stays where it is now; the next start removes it if it is back at its name.
            log("msg", "service record not removed: " + result.note);
        } else if (!result.note.empty()) {
            log("msg", "undo: " + result.note);
        }
    }
    log("", "close,doScutilCMD====" + restoreScript + ", 结果==" + restored);
    log("", "移除 pop===" + serverLine + ", 结果==" + serverResults);
    // Changes that could not be undone stay in the journal, where cleanUpLeftovers picks them up
    // at the next start.
    if (!journal_.empty()) {
        log("msg", "changes left for the next start: " + std::to_string(journal_.pending().size()));
    }
}

// No client is connected this early: the texts go to the daemon's log as well.
void UtunNetworkSetup::cleanUpLeftovers() {
    std::lock_guard operation(operationMutex_);
    const auto note = [this](const std::string& text) {
        daemonLog(text);
        log("msg", text);
    };
    // A journal that cannot be loaded does not end the clean-up: the sweep and the removal of
    // records below do not depend on it.
    if (const auto error = journal_.load(note); !error.empty()) {
        note("journal not replayed: " + error);
    }
    // These changes were made by an earlier run of the helper, and undo is told so through
    // Maker::EarlierHelper.
    for (const auto& [change, result] :
         changes_.undo(journal_.pending(), JournaledChanges::Maker::EarlierHelper)) {
        if (!result.note.empty()) {
            note("replay: " + result.note);
        }
    }
    // Runs after the replay, to catch tagged routes that the journal did not account for.
    const auto swept = changes_.sweepTagged();
    size_t failures = 0;
    for (const auto& result : swept.deleted) {
        // -ESRCH means that the route was already gone, which is the result wanted, so it is not
        // counted.
        failures += result.error != 0 && result.error != -ESRCH ? 1 : 0;
    }
    if (!swept.error.empty() || failures != 0) {
        note("start-up sweep: " + (swept.error.empty()
                                       ? std::to_string(failures) + " routes not deleted"
                                       : swept.error));
    }
    removeServiceRecords();
}

}  // namespace quorvane::helper::net
