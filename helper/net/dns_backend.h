// Where the tunnel's DNS servers go: systemd-resolved per link, or /etc/resolv.conf.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/net/journal_entry.h"

namespace quorvane::helper::net {

// The system's resolver file.
inline constexpr const char* kResolvConfPath = "/etc/resolv.conf";

// What an undo came to: done means the change is gone (or never happened, or is no longer the
// helper's to undo) and leaves the journal; note is a text for the log, "" when all went well.
struct UndoResult {
    bool done = true;
    std::string note;
};

class DnsBackend {
 public:
    virtual ~DnsBackend() = default;
    // "resolved" or "resolv.conf", for the service record and logs.
    virtual std::string name() const = 0;
    // The resolver file whose bytes the helper rewrites (or, with resolved, one an earlier helper
    // of the other kind may have rewritten): the only file a journal's resolv.conf entry may name.
    virtual std::string resolvConfPath() const { return kResolvConfPath; }
    // The IPv4 DNS servers the system uses for the physical interface; none for an empty name.
    virtual std::vector<std::string> deviceDns(const std::string& interface) = 0;
    // The change that points name resolution at servers (dotted addresses already validated)
    // for the tunnel's interface, as a journal entry, before anything is changed. pending: the
    // newest change of the resolver file still in the journal (one whose undo failed), or null;
    // a change that starts from what it saved replaces it, and it is to be forgotten once the
    // new change is made. Null with *error when it cannot be made.
    virtual std::optional<JournalEntry> plan(const std::string& interface,
                                             const std::vector<std::string>& servers,
                                             const JournalEntry* pending, std::string* error) = 0;
    // Makes a planned change. "" or what failed.
    virtual std::string apply(const JournalEntry& change) = 0;
    // Undoes a DNS change of this helper or of an earlier one, of either kind; harmless for a
    // change that never happened.
    virtual UndoResult undo(const JournalEntry& change) = 0;
};

// Writes a resolv.conf change's saved bytes back in place, but only while the file holds the
// helper's bytes (holdsHelperBytes); another writer's bytes are left. Saved bytes that are
// themselves a tunnel's text are never written back: the change is only forgotten.
UndoResult undoResolvConf(const JournalEntry& change);

}  // namespace quorvane::helper::net
