// DNS through /etc/resolv.conf, rewritten in place; its bytes before are kept in the journal.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "helper/net/dns_backend.h"

namespace quorvane::helper::net {

class ResolvConfDns : public DnsBackend {
 public:
    explicit ResolvConfDns(std::string resolvConfPath);

    std::string name() const override { return "resolv.conf"; }
    std::string resolvConfPath() const override { return path_; }
    std::vector<std::string> deviceDns(const std::string& interface) override;
    std::optional<JournalEntry> plan(const std::string& interface,
                                     const std::vector<std::string>& servers,
                                     std::string* error) override;
    std::string apply(const JournalEntry& change) override;
    UndoResult undo(const JournalEntry& change) override;

 private:
    std::string path_;
    std::mutex mutex_;
    // While the tunnel's servers are in place, the system's own file as it was before.
    std::optional<std::string> saved_;
};

// The addresses of a resolver file's "nameserver" lines, in order.
std::vector<std::string> nameserversOf(const std::string& text);

// Whether a resolver file holding current holds what a change wrote: those bytes, or a strict
// start of them (the change's write torn by a crash). The rule by which an undo tells the
// helper's bytes from another writer's.
bool holdsWrittenBytes(const std::string& current, const std::string& written);

// The resolver file's bytes read once, at the first question, and kept for every later one: the
// start-up's reading of a journal asks of many changes whether the file holds what they wrote.
// One thread.
class ResolvConfSnapshot {
 public:
    explicit ResolvConfSnapshot(std::string path) : path_(std::move(path)) {}
    // Whether change, a change of this file, wrote what the file holds, by holdsWrittenBytes;
    // false for any other change and while the file cannot be read.
    bool holdsWritten(const JournalEntry& change);

 private:
    std::string path_;
    bool read_ = false;
    std::optional<std::string> bytes_;
};

// The file in place is never renamed over: it may be a bind mount or held open.
std::string writeInPlace(const std::string& path, const std::string& bytes);
// Whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace quorvane::helper::net
