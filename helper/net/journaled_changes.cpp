/*
 * Carries out changes as record, apply, then forget what did not become ours, and undoes them by
 * sorting entries newest first and forgetting those that came off. Routes take a batched path,
 * addRoutes with addRun and undoRoutes, while other kinds pass singly through make and undoOne.
 * The journal must be written before the system is touched, so that a crash between the two leaves
 * an entry to undo. sweepTagged stands apart: it works from the kernel's route table and leaves
 * the journal as it is.
 */
#include "helper/net/journaled_changes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>

#include "helper/net/route_protocol.h"
#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

namespace {

using RouteKey = std::tuple<uint32_t, uint8_t, uint32_t, std::string>;

// The protocol is left out, so a route to the same place counts as the same route whoever added
// it.
RouteKey keyOf(const Route& route) {
    return {route.destination, route.prefix, route.gateway, route.interface};
}

JournalEntry routeEntry(const Route& route) {
    JournalEntry entry;
    entry.kind = ChangeKind::Route;
    entry.route = route;
    return entry;
}

}  // namespace

// result.error is a negative errno, so it is negated for strerror: -EEXIST reads "File exists".
std::string routeFailureText(const RouteResult& result) {
    return describeRoute(result.route) + ": " + std::strerror(-result.error);
}

std::vector<RouteResult> JournaledChanges::addRoutes(const std::vector<Route>& routes) {
    system_.requireRouteRights();
    std::vector<RouteResult> results;
    results.reserve(routes.size());
    // The last run is whatever remains: 2500 routes make runs of 1000, 1000 and 500. A failed run
    // does not stop the ones after it.
    for (size_t first = 0; first < routes.size(); first += kRouteRun) {
        const auto end = std::min(routes.size(), first + kRouteRun);
        const std::vector<Route> run(routes.begin() + static_cast<long>(first),
                                     routes.begin() + static_cast<long>(end));
        for (auto& result : addRun(run)) {
            results.push_back(std::move(result));
        }
    }
    return results;
}

std::vector<RouteResult> JournaledChanges::addRun(const std::vector<Route>& run) {
    std::vector<JournalEntry> entries;
    entries.reserve(run.size());
    for (const auto& route : run) {
        entries.push_back(routeEntry(route));
    }
    std::vector<RouteResult> results;
    results.reserve(run.size());
    // Recording comes first and gives the entries the ids that forget needs below. If it fails,
    // nothing is sent and every route of the run reports -EIO.
    if (auto error = journal_.record(entries); !error.empty()) {
        for (const auto& route : run) {
            results.push_back({route, -EIO, false});
        }
        return results;
    }
    const auto answers = system_.addRoutes(run);
    std::set<RouteKey> table;
    // The table is read at most once per run, and only when some route was answered with -EEXIST.
    if (std::find(answers.begin(), answers.end(), -EEXIST) != answers.end()) {
        for (const auto& route : system_.routes()) {
            table.insert(keyOf(route));
        }
    }
    std::vector<uint64_t> notOurs;
    for (size_t i = 0; i < run.size(); ++i) {
        RouteResult result{run[i], answers[i], false};
        if (result.error == -EEXIST) {
            Route wanted = run[i];
            // An identical route was there before, which serves the caller as well as a new one:
            // it is reported as success with present set. Without a match the -EEXIST stands as a
            // failure.
            if (table.count(keyOf(wanted)) != 0) {
                result = {run[i], 0, true};
            }
        }
        if (result.error != 0 || result.present) {
            notOurs.push_back(entries[i].id);
        }
        results.push_back(std::move(result));
    }
    // Only entries for routes really added stay. If three routes are answered 0, -EEXIST with a
    // match, and -ENETUNREACH, the first id is kept and the other two are forgotten, so a later
    // undo cannot delete the route that was already there.
    if (!notOurs.empty()) {
        journal_.forget(notOurs);
    }
    return results;
}

std::string JournaledChanges::make(JournalEntry change, const std::function<std::string()>& apply,
                                   std::optional<uint64_t> replaced) {
    std::vector<JournalEntry> entries{std::move(change)};
    if (auto error = journal_.record(entries); !error.empty()) {
        return error;
    }
    // The change may have been applied in part when it fails, which is why the failure path runs
    // the full undo instead of just forgetting the entry.
    const std::string error = apply();
    if (!error.empty()) {
        undo(entries);
    } else if (replaced) {
        // Until now both are pending, and undoing them newest first comes to the same.
        journal_.forget({*replaced});
    }
    return error;
}

UndoResult JournaledChanges::undoOne(const JournalEntry& change, Maker maker) {
    switch (change.kind) {
        case ChangeKind::Interface: {
            // Only this helper's own: the journal does not keep an earlier helper's, whose
            // interface went with its descriptor.
            const auto links = system_.links();
            // A link that no longer exists has nothing to set down; asking anyway would answer
            // -ENODEV.
            const bool exists = std::any_of(links.begin(), links.end(), [&](const LinkInfo& link) {
                return link.name == change.name;
            });
            const std::string error = exists ? system_.setLinkDown(change.name) : "";
            // A failure to set the link down is reported but still counts as done, so the entry is
            // not kept for another try.
            return error.empty() ? UndoResult{} : UndoResult{true, error};
        }
        case ChangeKind::ResolvConf:
        case ChangeKind::ResolvedLink:
            return dns_.undo(change);
        case ChangeKind::ServiceRecord: {
            // Anything but our own file there was planted: it stays, and so does nothing to undo.
            const auto missing = maker == Maker::ThisHelper ? OwnDirectory::Missing::Error
                                                            : OwnDirectory::Missing::Fine;
            return {true, removeOwnFile(change.name, missing)};
        }
        case ChangeKind::Route:
            break;
    }
    return undoRoutes({change}).front();
}

std::vector<UndoResult> JournaledChanges::undoRoutes(const std::vector<JournalEntry>& changes) {
    system_.requireRouteRights();
    std::vector<Route> routes;
    routes.reserve(changes.size());
    for (const auto& change : changes) {
        routes.push_back(change.route);
    }
    const auto answers = system_.deleteRoutes(routes);
    std::vector<UndoResult> results;
    results.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        // Answers come in the order of the routes sent, so the same index serves changes, routes
        // and answers.
        const int error = answers[i];
        // Already gone, with its interface or by another hand.
        if (error == 0 || error == -ESRCH || error == -ENODEV) {
            results.push_back({});
        } else {
            results.push_back({false, routeFailureText({routes[i], error, false})});
        }
    }
    return results;
}

std::vector<UndoneChange> JournaledChanges::undo(std::vector<JournalEntry> changes, Maker maker) {
    // Ids grow with the order of the changes. With entries 4 and 7 for one resolver file, 7 goes
    // first and brings back what 4 had written, and only then can 4 bring back the bytes from
    // before it.
    std::sort(changes.begin(), changes.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.id > b.id; });
    std::vector<UndoneChange> results;
    results.reserve(changes.size());
    std::vector<uint64_t> undone;
    // Targets whose newer change could not be undone: their older changes wait for the next try,
    // untouched, since each undo starts from what the newer one would have written back.
    std::set<std::pair<ChangeKind, std::string>> stuck;
    size_t next = 0;
    while (next < changes.size()) {
        // Neighbouring routes go to the kernel together.
        size_t end = next;
        // Only neighbours are joined, so the order against other kinds holds: route, route,
        // resolver file, route goes as two routes, the file, then one route. When the entry at
        // next is not a route, end stays at next and the single path below takes it.
        while (end < changes.size() && changes[end].kind == ChangeKind::Route &&
               end - next < kRouteRun) {
            ++end;
        }
        std::vector<UndoResult> outcomes;
        if (end > next) {
            outcomes = undoRoutes({changes.begin() + static_cast<long>(next),
                                   changes.begin() + static_cast<long>(end)});
        } else {
            const auto& change = changes[next];
            const std::pair target{change.kind, change.name};
            if (stuck.count(target) != 0) {
                // The text is empty because the newer change of this target has already reported
                // the reason.
                outcomes.push_back({false, ""});
            } else {
                outcomes.push_back(undoOne(change, maker));
                if (!outcomes.back().done) {
                    stuck.insert(target);
                }
            }
            end = next + 1;
        }
        for (size_t i = next; i < end; ++i) {
            const auto& outcome = outcomes[i - next];
            if (outcome.done) {
                undone.push_back(changes[i].id);
            }
            results.push_back({changes[i], outcome});
        }
        next = end;
    }
    // Forgotten in one go after the system was changed. If the process dies before this, the
    // entries are undone again later, and a route already gone then counts as undone.
    if (!undone.empty()) {
        journal_.forget(undone);
    }
    return results;
}

SweepResult JournaledChanges::sweepTagged() {
    system_.requireRouteRights();
    SweepResult result;
    // readRoutes, not routes, because a failed read must not pass for an empty table. It leaves
    // the reason in errno.
    const auto table = system_.readRoutes();
    if (!table) {
        result.error = std::string("route table not read: ") + std::strerror(errno);
        return result;
    }
    std::vector<Route> tagged;
    for (const auto& route : *table) {
        if (route.protocol == kRouteProtocol) {
            tagged.push_back(route);
        }
    }
    // A route that could not be deleted is returned with its error, and the rest of the batch is
    // still answered.
    const auto answers = system_.deleteRoutes(tagged);
    result.deleted.reserve(tagged.size());
    for (size_t i = 0; i < tagged.size(); ++i) {
        result.deleted.push_back({tagged[i], answers[i], false});
    }
    return result;
}

}  // namespace quorvane::helper::net
