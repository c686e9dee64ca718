// The journal entries a start-up reading sets aside (held_entries.h), kept for an administrator
// in a file of the helper's own directory that nothing reads back. Every entry is in one place at
// any moment, whatever kill lands when: in the journal, or in the kept file.
//
// They are collected in a scratch file of their own beside it, named afresh for each reading
// (the kept file's name + ".new." + 16 hex digits). A scratch that no journal names is a start's
// that died before it committed: its entries are still in the journal, and it is removed. To
// commit, the journal is rewritten in one step with the held entries and, as its first line, the
// move: the scratch's name and the kept file's size before it. From then on the scratch holds the
// only copy; the move cuts the kept file back to that size, appends the scratch, flushes it and
// removes the scratch. A move cut short is done again from the start by whoever reads that first
// line while its scratch is still there; one whose scratch is gone is done.
//
// Remembers the first failure; what comes after it is not written. One thread; dir outlives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helper/net/journal_entry.h"
#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

class SetAsideEntries {
 public:
    // A batch on its way to the kept file.
    struct Move {
        std::string scratch;  // the scratch file's plain name
        uint64_t keptSize = 0;
    };

    // fileName: the kept file's plain name in dir.
    SetAsideEntries(const OwnDirectory& dir, std::string fileName);
    // Removes this reading's scratch unless a journal names it and it has not been moved.
    ~SetAsideEntries();
    SetAsideEntries(const SetAsideEntries&) = delete;
    SetAsideEntries& operator=(const SetAsideEntries&) = delete;

    // The journal's line that names a move, and the move a line names (none for any other line,
    // and for a scratch name not of this file's form).
    static std::string lineOf(const Move& move);
    std::optional<Move> moveOf(std::string_view line) const;

    // Stops collecting: what is set aside from now on stays in the journal (pinned: the journal
    // names a move that could not be done, and must stay as it is).
    void refuse(const std::string& why);
    void add(const JournalEntry& entry);
    // Flushes what was collected and notes the kept file's size: the move for the journal's
    // first line. Nothing with *error set when the kept file is not usable (the scratch goes).
    std::optional<Move> prepare(std::string* error);
    // Does a move (this reading's, once the journal names it, or an earlier one's): "" when done,
    // or what failed (the scratch stays, as must the line naming it).
    std::string move(const Move& move);
    // Removes every scratch of this file but except's (left by starts that died).
    void removeLeftovers(const std::string& except) const;
    // The kept file's path.
    std::string path() const { return dir_.pathOf(fileName_); }

 private:
    const OwnDirectory& dir_;
    std::string fileName_;
    std::string scratch_;
    int fd_ = -1;
    bool committed_ = false;
    std::string error_;
};

}  // namespace quorvane::helper::net
