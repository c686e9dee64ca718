// What the start-up replay must undo one by one of a journal being read (the resolver file's
// changes, the service records), held within fixed bounds whatever the file holds. A target is
// what an entry changes: the resolver file, one service record.
//
// Every pending entry is held as it was read, and an undone mark takes its entry away, whichever
// it is. The replay undoes what is held one entry at a time, newest first, by each change's own
// undo; nothing is put together.
//
// Bounds: at most kMaxTargets targets with entries held; in memory at most kMaxEntries entries
// and kMaxBytes of their bytes (names, saved and written), held or set aside together. An entry
// is set aside when its target would be one too many, or when its target already has entries set
// aside. An entry set aside stays in memory, where its undone mark still takes it away, and goes
// to the caller (which keeps it and names it) once the whole file has been read. When memory is
// full before that, the oldest set-aside entry in memory goes to the caller at once (or the new
// entry itself, when there is none): its undone mark can no longer be told, and its target's
// later entries are set aside for the rest of the read.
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

    explicit HeldEntries(SetAside setAside) : setAside_(std::move(setAside)) {}

    // An entry read (ResolvConf or ServiceRecord, within the journal's scope). One with the id of
    // an entry held or set aside replaces it.
    void add(JournalEntry entry);
    // An undone mark read: the entry of that id is no longer pending. Unknown ids change nothing.
    void undone(uint64_t id) { erase(id); }
    // Every set-aside entry still in memory goes to the caller, oldest first; then everything
    // held, by id. The object is empty afterwards.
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

    SetAside setAside_;
    std::map<uint64_t, JournalEntry> held_;
    std::map<uint64_t, JournalEntry> aside_;
    // Targets with entries in memory, and those whose entries went to the caller; the journal's
    // scope admits only the resolver file and the service records' few thousand names.
    std::map<Target, TargetCounts> targets_;
    size_t heldTargets_ = 0;
    size_t bytes_ = 0;
};

}  // namespace quorvane::helper::net
