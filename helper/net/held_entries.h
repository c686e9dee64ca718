// What the start-up replay must undo one by one of a journal being read (the resolver file's
// changes, the service records), held per target within fixed bounds whatever the file holds.
// A target is what an entry changes: the resolver file, one service record.
//
// A change that starts from what the pending change of its target wrote (its saved bytes equal
// that one's written bytes) joins it, so a consistent chain of any length holds two entries: its
// first change, with the id and saved bytes of the first and the written bytes of the one before
// the newest, and the newest change itself. Undone newest first, as the replay undoes every entry,
// the pair writes back the bytes from before the chain while the file holds the newest written
// bytes (or a start of them, a write torn by a crash), and also when the newest change was
// recorded but never written, or written back alone by a replay cut short; any other bytes are
// another writer's and are left as they are. An undone mark for the first or the newest change
// takes that entry away; one for a change folded in between changes nothing (the replay of a
// chain held this way marks only those two). A change that starts from anything else (another
// writer came between) joins nothing: it begins a run of its own, undone before the older runs,
// which then find the other writer's bytes, as they would with every entry held.
//
// The file may also hold what a change folded in between wrote: a replay cut short after writing
// back the newer changes but before marking them undone leaves it so. Asked with holdsWritten,
// each change as it is folded away is checked against the file's present bytes, and the first
// that matches is remembered for its run (its written bytes alone). When the read ends, a run
// whose newest change and the one before it do not match the file, but one folded in between did,
// is held as the first change alone, with that change's written bytes: its replay writes back the
// bytes from before the run, and the newer changes, whose bytes the file no longer holds, are
// dropped rather than reported as another writer's. A run whose newest change, or the one before,
// the file holds is held as above, untouched.
//
// Bounds: at most kMaxTargets targets with something pending, at most kMaxPerTarget entries of
// one target. An entry whose target would be one too many is set aside, and so is every later
// entry of that target, so that no run is held without its start; a target that would hold one
// entry too many sets its oldest aside. Set-aside entries go to the caller, which keeps them and
// says so. An undone mark frees its entry's place as it is read. Each line read costs a few
// lookups in maps of at most that many entries (held entries by id, their ids by target).
//
// Called from one thread (the journal's reading, under its lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helper/net/journal_entry.h"

namespace quorvane::helper::net {

class HeldEntries {
 public:
    static constexpr size_t kMaxTargets = 32;
    // A chain's two entries, and as many for the run before the last link another writer broke.
    static constexpr size_t kMaxPerTarget = 4;
    using SetAside = std::function<void(const JournalEntry&)>;
    // Whether a change's target holds that change's written bytes now, by the rule of its undo;
    // false for a change of a kind without bytes.
    using HoldsWritten = std::function<bool(const JournalEntry&)>;

    // holdsWritten: none when the target's present bytes are not to be consulted (then no run is
    // held from a change folded in between).
    explicit HeldEntries(SetAside setAside, HoldsWritten holdsWritten = {})
        : setAside_(std::move(setAside)), holdsWritten_(std::move(holdsWritten)) {}

    // An entry read (ResolvConf or ServiceRecord, within the journal's scope). One with the id of
    // an entry held replaces it.
    void add(JournalEntry entry);
    // An undone mark read: the entry of that id is no longer pending. Unknown ids change nothing.
    void undone(uint64_t id);
    size_t size() const { return entries_.size(); }
    // Everything held, by id, with the runs that the file holds partway settled as said above;
    // the object is empty afterwards.
    std::map<uint64_t, JournalEntry> take();

 private:
    using Target = std::pair<ChangeKind, std::string>;
    static Target targetOf(const JournalEntry& entry) { return {entry.kind, entry.name}; }

    // Removes a held entry with its place in the index and what was remembered for its run.
    void erase(uint64_t id);
    // The last two of ids (the target's, oldest first) joined into the one before.
    void foldLastTwo(std::vector<uint64_t>& ids);
    // A run whose first change is firstId held from the folded change that the file holds.
    void settle(uint64_t firstId, std::string written);

    SetAside setAside_;
    HoldsWritten holdsWritten_;
    std::map<uint64_t, JournalEntry> entries_;
    // The ids held of each target with something pending, in order; never an empty list.
    std::map<Target, std::vector<uint64_t>> idsByTarget_;
    // Targets whose entries go aside from their first one on; the journal's scope admits only
    // the resolver file and the service records' few thousand names, so this stays small.
    std::set<Target> asideTargets_;
    // Of a run's first change: the written bytes of the first change folded into it that its
    // target held when read.
    std::map<uint64_t, std::string> folded_;
};

}  // namespace quorvane::helper::net
