// Every change the helper makes to the system goes through here: it is written to the journal
// with its undo, then applied; tear-down and the start-up replay undo the journal newest first.
// Nothing the helper did not add is removed: the journal holds only entries within its scope,
// routes are deleted by their protocol value, a route that was already there is never recorded
// as ours, resolv.conf is written back only while it holds the helper's bytes, a service record
// is removed only as the helper's own file in its own directory.
//
// Every route change first passes the system's route guard (NetSystem::requireRouteRights), which
// ends a process that is not the superuser's before anything reaches the kernel.
//
// Thread-safe: set-up, the route queue and tear-down may call it from their own threads; the
// journal orders their entries.
#pragma once

#include <functional>
#include <optional>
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

struct SweepResult {
    std::string error;                 // "" or why the table could not be read (nothing deleted)
    std::vector<RouteResult> deleted;  // one per route of the helper's found, with the answer
};

class JournaledChanges {
 public:
    // Whose changes an undo takes. This helper's own service record was written into its
    // directory, so that directory gone from its name by now was moved away with the record, and
    // the undo says so. An earlier helper's may have gone with its directory (a reboot empties
    // the runtime directory), which is no news.
    enum class Maker { ThisHelper, EarlierHelper };

    // Routes go to the kernel in runs of this many: one journal write, one pipelined send.
    static constexpr size_t kRouteRun = 1000;

    JournaledChanges(NetSystem& system, DnsBackend& dns, NetworkJournal& journal)
        : system_(system), dns_(dns), journal_(journal) {}

    // Records and adds routes, a run at a time. One result per route.
    std::vector<RouteResult> addRoutes(const std::vector<Route>& routes);
    // Records a change other than a route, then applies it. "" or what failed; a change that
    // failed is undone and forgotten. replaced: a pending change of the same target whose place
    // the change takes (it starts from what that one saved), forgotten once the change is made.
    std::string make(JournalEntry change, const std::function<std::string()>& apply,
                     std::optional<uint64_t> replaced = std::nullopt);
    // Undoes the given entries, newest first, and forgets what was undone; what could not be
    // undone stays for the next attempt, and so does every older change of its target. Entries come
    // from the journal (pending, or what make has just recorded), which admits none outside its
    // scope when it records or reads them.
    std::vector<UndoneChange> undo(std::vector<JournalEntry> changes,
                                   Maker maker = Maker::ThisHelper);
    // Undoes every pending entry.
    std::vector<UndoneChange> undoAll() { return undo(journal_.pending()); }
    // Deletes every route of the main table that carries kRouteProtocol (a crashed helper's,
    // whether its journal was lost or left them to this sweep). Nothing when the table cannot be
    // read whole.
    SweepResult sweepTagged();
    NetworkJournal& journal() { return journal_; }

 private:
    std::vector<RouteResult> addRun(const std::vector<Route>& run);
    UndoResult undoOne(const JournalEntry& change, Maker maker);
    std::vector<UndoResult> undoRoutes(const std::vector<JournalEntry>& changes);

    NetSystem& system_;
    DnsBackend& dns_;
    NetworkJournal& journal_;
};

// The log text of a route change's failure: "a.b.c.d/p via g dev x: <kernel's answer>".
std::string routeFailureText(const RouteResult& result);

}  // namespace quorvane::helper::net
