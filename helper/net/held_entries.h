// What the start-up replay must undo one by one of a journal being read (the resolver file's
// changes, the service records), held within fixed bounds whatever the file holds. A target is
// what an entry changes: the resolver file, one service record.
//
// Every pending entry is held as it was read, and an undone mark takes its entry away, whichever
// it is. Only once the whole file has been read are a target's entries, in the order of their
// ids, put together into runs: a run is a change and every later one that starts from what the
// one before it wrote (its saved bytes equal that one's written bytes). A run is held as one
// entry, with the id and saved bytes of its first change and, as written bytes, those of the
// newest of its changes that the target holds now (holdsWritten), or the newest change's when
// none does. Undone newest run first, as the replay undoes every entry, each run writes back the
// bytes from before it while the file holds what one of its changes wrote (the newest, one never
// written, a replay cut short after writing back the newer ones, a write torn by a crash); any
// other bytes are another writer's and are left as they are. A change that starts from anything
// else (another writer came between) begins a run of its own, undone before the older runs, which
// then find the other writer's bytes, as they would one by one. Service records carry no bytes:
// each record's entries are one run.
//
// Bounds: at most kMaxTargets targets with entries held; in memory at most kMaxEntries entries
// and kMaxBytes of their bytes (names, saved and written), held or set aside together. An entry
// is set aside when its target would be one too many, or when its target already has entries set
// aside, so that no run is held without the changes before it. An entry set aside stays in memory,
// where its undone mark still takes it away; it goes to the caller (which keeps it and says so)
// once the whole file has been read, or earlier when memory is full: then the oldest set-aside
// entry in memory goes (or the new entry itself, when there is none), and its target's later
// entries are set aside for the rest of the read, since its undone mark can no longer be told.
// A target whose entries set aside are all undone is counted no more, and may be held again.
//
// Called from one thread (the journal's reading, under its lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "helper/net/journal_entry.h"

namespace quorvane::helper::net {

class HeldEntries {
 public:
    static constexpr size_t kMaxTargets = 32;
    static constexpr size_t kMaxEntries = 4096;
    static constexpr size_t kMaxBytes = 2 << 20;
    using SetAside = std::function<void(const JournalEntry&)>;
    // Whether a change's target holds that change's written bytes now, by the rule of its undo;
    // false for a change of a kind without bytes.
    using HoldsWritten = std::function<bool(const JournalEntry&)>;

    // holdsWritten: none when the target's present bytes are not to be consulted (then each run
    // is held with its newest change's written bytes).
    explicit HeldEntries(SetAside setAside, HoldsWritten holdsWritten = {})
        : setAside_(std::move(setAside)), holdsWritten_(std::move(holdsWritten)) {}

    // An entry read (ResolvConf or ServiceRecord, within the journal's scope). One with the id of
    // an entry held or set aside replaces it.
    void add(JournalEntry entry);
    // An undone mark read: the entry of that id is no longer pending. Unknown ids change nothing.
    void undone(uint64_t id) { erase(id); }
    // Every set-aside entry still in memory goes to the caller, oldest first; then everything
    // held, a run an entry, by id. The object is empty afterwards.
    std::map<uint64_t, JournalEntry> take();

 private:
    using Target = std::pair<ChangeKind, std::string>;
    struct TargetCounts {
        size_t held = 0;
        size_t aside = 0;   // set aside and still in memory
        bool gone = false;  // an entry went to the caller during the read
    };
    static Target targetOf(const JournalEntry& entry) { return {entry.kind, entry.name}; }
    static size_t bytesOf(const JournalEntry& entry) {
        return entry.name.size() + entry.saved.size() + entry.written.size();
    }

    // Whether the next entry of a target with these counts is held rather than set aside.
    bool holds(const TargetCounts& counts) const;
    // Sends set-aside entries to the caller until an entry of bytes more fits; false when even
    // then it does not.
    bool makeRoom(size_t bytes);
    void giveUp(const JournalEntry& entry);
    // Takes an entry, held or set aside, out of memory with its counts.
    void erase(uint64_t id);
    std::map<uint64_t, JournalEntry> runs();

    SetAside setAside_;
    HoldsWritten holdsWritten_;
    std::map<uint64_t, JournalEntry> held_;
    std::map<uint64_t, JournalEntry> aside_;
    // Targets with entries in memory, and those whose entries went to the caller; the journal's
    // scope admits only the resolver file and the service records' few thousand names.
    std::map<Target, TargetCounts> targets_;
    size_t heldTargets_ = 0;
    size_t bytes_ = 0;
};

}  // namespace quorvane::helper::net
