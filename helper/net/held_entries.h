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
// Bounds: at most kMaxTargets targets with something pending, at most kMaxPerTarget entries of
// one target. An entry whose target would be one too many is set aside, and so is every later
// entry of that target, so that no run is held without its start; a target that would hold one
// entry too many sets its oldest aside. Set-aside entries go to the caller, which keeps them and
// says so. An undone mark frees its entry's place as it is read.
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

    explicit HeldEntries(SetAside setAside) : setAside_(std::move(setAside)) {}

    // An entry read (ResolvConf or ServiceRecord, within the journal's scope). One with the id of
    // an entry held replaces it.
    void add(JournalEntry entry);
    // An undone mark read: the entry of that id is no longer pending. Unknown ids change nothing.
    void undone(uint64_t id);
    size_t size() const { return entries_.size(); }
    // Everything held, by id; the object is empty afterwards.
    std::map<uint64_t, JournalEntry> take();

 private:
    using Target = std::pair<ChangeKind, std::string>;

    // The ids held for target, oldest first.
    std::vector<uint64_t> idsOf(const Target& target) const;
    size_t targetCount() const;
    void foldLastTwo(const std::vector<uint64_t>& ids);

    SetAside setAside_;
    std::map<uint64_t, JournalEntry> entries_;
    // Targets whose entries go aside from their first one on; the journal's scope admits only
    // the resolver file and the service records' few thousand names, so this stays small.
    std::set<Target> asideTargets_;
};

}  // namespace quorvane::helper::net
