// In-memory stand-ins for the network seam, the DNS backend and the reporter.
#pragma once

#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/net/dns_backend.h"
#include "helper/net/helper_reporter.h"
#include "helper/net/net_system.h"

namespace quorvane::helper::net::testing {

// Keeps links and routes in plain lists that a test fills beforehand and reads afterwards.
// Failures come from takenUnits, linksError and the route table's own rules; the other calls
// succeed.
class FakeNetSystem : public NetSystem {
 public:
    std::set<int> takenUnits;
    std::vector<LinkInfo> linkList{{"lo", true, true}, {"eth0", true, true}};
    std::vector<Route> table;
    std::vector<std::string> configured;  // interface names given an address
    int sleeps = 0;
    int sleptSeconds = 0;
    // Guards table only. The other members are read and written without a lock, so a test must not
    // touch them while another thread uses them.
    std::mutex mutex;

    // A successful open adds the link to linkList but does not mark the unit as taken, so opening
    // the same unit again succeeds and lists the link twice. The two eventfds are real descriptors
    // that stay unreadable until something is written to them.
    std::shared_ptr<UtunDevice> openTun(int unit, int* error) override {
        if (takenUnits.count(unit) != 0) {
            *error = -1;
            return nullptr;
        }
        *error = 0;
        linkList.push_back({"utun" + std::to_string(unit), false, false});
        return std::make_shared<UtunDevice>(eventfd(0, EFD_CLOEXEC), eventfd(0, EFD_CLOEXEC), unit);
    }
    std::string configureInterface(const std::string& name, const InterfaceAddress&) override {
        configured.push_back(name);
        return {};
    }
    std::vector<std::string> downed;  // links set down
    // Only records the name; the flags in linkList stay as they were.
    std::string setLinkDown(const std::string& name) override {
        downed.push_back(name);
        return {};
    }
    std::vector<LinkInfo> links() override { return linkList; }
    std::vector<LinkAddress> addressList;
    std::set<std::string> wirelessLinks;
    int linksError = 0;  // an errno that makes the link list unreadable
    // Sets errno just before returning, as a failed system call would. links() does not look at
    // linksError and still returns the list.
    std::optional<std::vector<LinkInfo>> readLinks() override {
        if (linksError != 0) {
            errno = linksError;
            return std::nullopt;
        }
        return linkList;
    }
    std::vector<LinkAddress> ipv4Addresses() override { return addressList; }
    bool isWireless(const std::string& name) override { return wirelessLinks.count(name) != 0; }
    int addRoute(const Route& route) override {
        std::lock_guard lock(mutex);
        for (const auto& existing : table) {
            // As the kernel: one route per destination and metric, whatever its way.
            if (existing.destination == route.destination && existing.prefix == route.prefix) {
                return -EEXIST;
            }
        }
        table.push_back(route);
        return 0;
    }
    int deleteRoute(const Route& route) override {
        std::lock_guard lock(mutex);
        // The kernel matches destination, prefix, protocol and, when given, gateway.
        const auto found = std::find_if(table.begin(), table.end(), [&](const Route& existing) {
            // A gateway of 0 matches any gateway, and the interface is not looked at. The first
            // match goes; a route with another protocol stays, even for the same destination.
            return existing.destination == route.destination && existing.prefix == route.prefix &&
                   existing.protocol == route.protocol &&
                   (route.gateway == 0 || existing.gateway == route.gateway);
        });
        if (found == table.end()) {
            return -ESRCH;
        }
        table.erase(found);
        return 0;
    }
    std::vector<Route> routes() override {
        std::lock_guard lock(mutex);
        // A copy made under the lock, so the caller can walk it while other threads add or delete
        // routes.
        return table;
    }
    // Returns at once and only adds up: calls with 2 and 3 leave sleeps at 2 and sleptSeconds at
    // 5.
    void sleepSeconds(int seconds) override {
        ++sleeps;
        sleptSeconds += seconds;
    }
};

// Carries the servers from plan to apply inside the entry's written text, so applied shows what is
// in force now, and undo empties it.
class FakeDns : public DnsBackend {
 public:
    std::vector<std::string> physical{"192.168.1.53"};
    std::vector<std::string> applied;
    int reverts = 0;
    std::string name() const override { return "fake"; }
    std::vector<std::string> deviceDns(const std::string& interface) override {
        return interface.empty() ? std::vector<std::string>{} : physical;
    }
    // Ignores the pending change and the error text and never fails, even for an empty server
    // list.
    std::optional<JournalEntry> plan(const std::string& interface,
                                     const std::vector<std::string>& servers, const JournalEntry*,
                                     std::string*) override {
        JournalEntry change;
        change.kind = ChangeKind::ResolvedLink;
        change.name = interface;
        for (const auto& server : servers) {
            change.written += (change.written.empty() ? "" : " ") + server;
        }
        return change;
    }
    std::string apply(const JournalEntry& change) override {
        applied.clear();
        std::istringstream servers(change.written);
        for (std::string server; servers >> server;) {
            applied.push_back(server);
        }
        return {};
    }
    UndoResult undo(const JournalEntry&) override {
        // Counts each call, whether or not anything was applied before.
        ++reverts;
        applied.clear();
        return {};
    }
};

// The lock covers the recording calls and texts(). The lists are public, so reading them directly
// is sound only once no other thread reports.
class RecordingReporter : public HelperReporter {
 public:
    std::vector<int64_t> statuses;
    std::vector<nlohmann::json> logs;
    std::mutex mutex;
    void setUtunStatus(int64_t code) override {
        std::lock_guard lock(mutex);
        statuses.push_back(code);
    }
    void setConnectDic(const nlohmann::json& log) override {
        std::lock_guard lock(mutex);
        logs.push_back(log);
    }
    // Texts of every log, whatever their key.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& log : logs) {
            for (const auto& [key, value] : log.items()) {
                // Throws if a value is not a string, so a log with a number in it fails the test
                // here.
                result.push_back(value.get<std::string>());
            }
        }
        return result;
    }
    int countStartingWith(const std::string& prefix) {
        int count = 0;
        // texts() takes the lock itself; holding it here as well would deadlock, as std::mutex is
        // not recursive.
        for (const auto& text : texts()) {
            count += text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
};

// A reporter that lets a test act at the moment a text reaches the log.
class HookedReporter : public RecordingReporter {
 public:
    // Runs on the reporting thread before the text is recorded and without the lock held, so it
    // may call texts(), which does not yet contain that text.
    std::function<void(const std::string&)> hook;
    void setConnectDic(const nlohmann::json& log) override {
        for (const auto& [key, value] : log.items()) {
            if (hook) {
                hook(value.get<std::string>());
            }
        }
        RecordingReporter::setConnectDic(log);
    }
};

}  // namespace quorvane::helper::net::testing
