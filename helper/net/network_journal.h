// The ordered journal of the helper's changes to the system, kept in the state directory so that
// it outlives a crash and a reboot. Each change is written (and flushed to disk) before it is
// applied; a change that has been undone, or that turned out not to be the helper's, is
// forgotten. A crash at any point leaves a file whose replay undoes at most what was done: every
// undo is harmless for a change that never happened.
//
// The file is one JSON object a line: an entry as toJson writes it, or {"undone": id}. A torn
// last line (a crash while writing) is passed over. Thread-safe; each call is one short step
// under the journal's lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "helper/net/journal_entry.h"

namespace quorvane::helper::net {

class NetworkJournal {
 public:
    static constexpr const char* kFileName = "network-journal";

    explicit NetworkJournal(std::string stateDir);
    ~NetworkJournal();
    NetworkJournal(const NetworkJournal&) = delete;
    NetworkJournal& operator=(const NetworkJournal&) = delete;

    // Checks the directory and reads what an earlier helper left (once; the first record does it
    // when nobody asked before). "" or why nothing could be
    // read (a planted or foreign file is left where it is, untouched, and never replayed).
    std::string load();
    // Gives the entries their ids and writes them durably, in one write. "" or what failed;
    // on failure nothing is recorded and none of the changes may be applied.
    std::string record(std::vector<JournalEntry>& entries);
    // Drops entries (undone, or not the helper's after all). "" or what failed.
    std::string forget(const std::vector<uint64_t>& ids);
    // Every entry not yet forgotten, oldest first.
    std::vector<JournalEntry> pending() const;
    bool empty() const;
    std::string path() const { return dir_ + "/" + kFileName; }

 private:
    std::string loadLocked();
    std::string readLocked();
    std::string openLocked();
    std::string appendLocked(const std::string& lines);

    const std::string dir_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool loaded_ = false;
    std::string loadError_;
    bool refused_ = false;  // the file there is not ours: never written
    uint64_t nextId_ = 1;
    std::map<uint64_t, JournalEntry> entries_;
};

// QUORVANE_HELPER_STATE_DIR from the environment, else the build's state directory.
std::string helperStateDir();

}  // namespace quorvane::helper::net
