// The ordered journal of the helper's changes to the system, kept in the state directory so that
// it outlives a crash and a reboot. Each change is written (and flushed to disk) before it is
// applied; a change that has been undone, or that turned out not to be the helper's, is
// forgotten. A crash at any point leaves a file whose replay undoes at most what was done: every
// undo is harmless for a change that never happened.
//
// The file is one JSON object a line: an entry as toJson writes it, or {"undone": id}. The
// journal holds only entries within its scope (journal_scope.h): record refuses others, and
// reading the file back drops them with a note. A torn last line (a crash while writing) is
// passed over.
//
// Reading an earlier helper's file takes bounded memory whatever the file holds: a line longer
// than kMaxLineBytes is passed over without being kept, and of the entries only those the replay
// must undo one by one, newest first, are held, per target and within bounds (held_entries.h):
// the resolver file's changes and the service records. Routes are not held: the start-up sweep
// removes every route with the helper's protocol value, in any order. Interfaces and resolved
// links are not held: they went with the crashed helper's descriptor, and a link of that name now
// is someone else's. Entries beyond the bounds are not undone: the log names them, and they are
// moved to kSetAsideFileName beside the journal, which nothing reads back, in a way that leaves
// each in one place whatever kill lands when (set_aside_entries.h). Once read, the file is
// rewritten with the held entries alone (where what was set aside cannot be kept beside it, it
// stays as it was, set-aside lines and all).
//
// Ids are given in order from 1, never above kMaxId, so they never wrap: a line with a larger id
// is not the helper's and is passed over, and an emptied or rewritten file starts them again
// after the largest it holds.
//
// Thread-safe; each call is one short step under the journal's lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/net/held_entries.h"
#include "helper/net/journal_entry.h"
#include "helper/net/journal_scope.h"
#include "helper/net/safe_files.h"
#include "helper/net/set_aside_entries.h"

namespace quorvane::helper::net {

class NetworkJournal {
 public:
    static constexpr const char* kFileName = "network-journal";
    // Where entries read beyond the bounds are kept for an administrator; never replayed.
    static constexpr const char* kSetAsideFileName = "network-journal.not-replayed";
    // No line longer is written; one longer in the file is passed over.
    static constexpr size_t kMaxLineBytes = 1 << 20;
    // Dropped or set-aside entries noted one by one at most; the rest are counted.
    static constexpr size_t kNotedEntries = 20;
    // The largest id given or read.
    static constexpr uint64_t kMaxId = uint64_t{1} << 62;
    // A text for the log.
    using Note = std::function<void(const std::string&)>;

    NetworkJournal(std::string stateDir, JournalScope scope = {});
    ~NetworkJournal();
    NetworkJournal(const NetworkJournal&) = delete;
    NetworkJournal& operator=(const NetworkJournal&) = delete;

    // Checks the directory and reads what an earlier helper left (once; the first record does it
    // when nobody asked before), telling note what it dropped, set aside or left to the sweep.
    // "" or why nothing could be read (a planted or foreign file, or one whose reading failed
    // partway, is left where it is, untouched, and never replayed or written).
    std::string load(const Note& note = {});
    // Gives the entries their ids and writes them durably, in one write. "" or what failed;
    // on failure (an entry outside the scope or too long for a line among them) nothing is
    // recorded and none of the changes may be applied.
    std::string record(std::vector<JournalEntry>& entries);
    // Drops entries (undone, or not the helper's after all). "" or what failed.
    std::string forget(const std::vector<uint64_t>& ids);
    // Every entry not yet forgotten, oldest first.
    std::vector<JournalEntry> pending() const;
    // The newest entry not yet forgotten of that kind and name.
    std::optional<JournalEntry> newest(ChangeKind kind, const std::string& name) const;
    bool empty() const;
    std::string path() const { return dir_ + "/" + kFileName; }

 private:
    struct ReadCounts;

    std::string loadLocked(const Note& note);
    std::string readLocked(const Note& note);
    // Moves what the reading set aside beside the journal, rewriting it; where they are, for the
    // log.
    std::string keepSetAside(const OwnDirectory& dir, SetAsideEntries& aside);
    void takeLine(const std::string& line, HeldEntries& held, ReadCounts& counts, const Note& note);
    void keepIdsAbove(uint64_t id) { nextId_ = std::max(nextId_, id + 1); }
    // Rewrites the file with firstLine, when given, and the held entries.
    std::string rewriteLocked(const OwnDirectory& dir, const std::string& firstLine = {});
    std::string openLocked();
    std::string appendLocked(const std::string& lines);

    const std::string dir_;
    const JournalScope scope_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool loaded_ = false;
    std::string loadError_;
    bool refused_ = false;  // the file there is not ours: never written
    // The file still holds set-aside lines that could not be kept elsewhere, or names a move of
    // them not yet done: never emptied.
    bool holdsSetAside_ = false;
    uint64_t nextId_ = 1;
    std::map<uint64_t, JournalEntry> entries_;
};

// QUORVANE_HELPER_STATE_DIR from the environment, else the build's state directory.
std::string helperStateDir();

}  // namespace quorvane::helper::net
