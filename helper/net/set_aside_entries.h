// The journal entries a start-up reading sets aside (held_entries.h), kept for an administrator
// in a file of the helper's own directory that nothing reads back. They are collected in a file
// of their own beside it (its name + ".new"), made afresh at the first one, and appended to the
// kept file only once the reading has succeeded: a reading that fails partway leaves its journal
// to be read again, and nothing of it is kept twice. The collecting file goes either way.
//
// Remembers the first failure; what comes after it is not written. One thread; dir outlives it.
#pragma once

#include <string>

#include "helper/net/journal_entry.h"
#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

class SetAsideEntries {
 public:
    // fileName: the kept file's plain name in dir.
    SetAsideEntries(const OwnDirectory& dir, std::string fileName);
    ~SetAsideEntries();
    SetAsideEntries(const SetAsideEntries&) = delete;
    SetAsideEntries& operator=(const SetAsideEntries&) = delete;

    void add(const JournalEntry& entry);
    // Appends what was collected to the kept file and flushes it. "" when everything set aside
    // is there (nothing set aside included).
    std::string keep();
    // The kept file's path.
    std::string path() const { return dir_.pathOf(fileName_); }

 private:
    std::string collecting() const { return fileName_ + ".new"; }

    const OwnDirectory& dir_;
    std::string fileName_;
    int fd_ = -1;
    std::string error_;
};

}  // namespace quorvane::helper::net
