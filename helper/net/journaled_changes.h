// Every change the helper makes to the system goes through here: it is written to the journal
// with its undo, then applied; tear-down and the start-up replay undo the journal newest first.
// Nothing the helper did not add is removed: routes are deleted by their protocol value, a route
// that was already there is never recorded as ours, resolv.conf is written back only while it
// holds the helper's bytes.
//
// Every route change first passes the system's route guard (NetSystem::requireRouteRights), which
// ends a process that is not the superuser's before anything reaches the kernel.
//
// Thread-safe: set-up, the route queue and tear-down may call it from their own threads; the
// journal orders their entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "helper/net/dns_backend.h"
#include "helper/net/net_system.h"
#include "helper/net/network_journal.h"
#include "helper/net/route_changes.h"

namespace quorvane::helper::net {

struct UndoneChange {
    JournalEntry change;
    UndoResult result;
};

class JournaledChanges {
 public:
    // Routes go to the kernel in runs of this many: one journal write, one pipelined send.
    static constexpr size_t kRouteRun = 1000;

    JournaledChanges(NetSystem& system, DnsBackend& dns, NetworkJournal& journal)
        : system_(system), dns_(dns), journal_(journal) {}

    // Records and adds routes, a run at a time. One result per route.
    std::vector<RouteResult> addRoutes(const std::vector<Route>& routes);
    // Records a change other than a route, then applies it. "" or what failed; a change that
    // failed is undone and forgotten.
    std::string make(JournalEntry change, const std::function<std::string()>& apply);
    // Undoes the given entries, newest first, and forgets what was undone; what could not be
    // undone stays for the next attempt. replaying: the entries are an earlier helper's.
    std::vector<UndoneChange> undo(std::vector<JournalEntry> changes, bool replaying = false);
    // Undoes every pending entry.
    std::vector<UndoneChange> undoAll(bool replaying = false) {
        return undo(journal_.pending(), replaying);
    }
    // Deletes every route of the main table that carries kRouteProtocol (a crashed helper's
    // whose journal was lost).
    std::vector<RouteResult> sweepTagged();
    NetworkJournal& journal() { return journal_; }

 private:
    std::vector<RouteResult> addRun(const std::vector<Route>& run);
    UndoResult undoOne(const JournalEntry& change, bool replaying);
    std::vector<UndoResult> undoRoutes(const std::vector<JournalEntry>& changes);

    NetSystem& system_;
    DnsBackend& dns_;
    NetworkJournal& journal_;
};

// The log text of a route change's failure: "a.b.c.d/p via g dev x: <kernel's answer>".
std::string routeFailureText(const RouteResult& result);

}  // namespace quorvane::helper::net
