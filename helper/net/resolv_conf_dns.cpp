#include "helper/net/resolv_conf_dns.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "helper/net/ip_ranges.h"
#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

namespace {

bool startsWithNameserver(const std::string& line) {
    const auto start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, 10, "nameserver") == 0;
}

// Whether a resolver file holding current holds what a change wrote: those bytes, or a strict
// start of them (the change's write torn by a crash).
bool holdsWrittenBytes(const std::string& current, const std::string& written) {
    return written.compare(0, current.size(), current) == 0;
}

// Whether a line (without its newline) is the heading of a tunnel's text of the helper's.
bool isTunnelHeading(std::string_view line) {
    return line.starts_with(kTunnelTextStart) && line.ends_with(kTunnelTextEnd);
}

// Whether bytes are a text the helper wrote for a tunnel: its heading is their first line.
bool isTunnelText(const std::string& bytes) {
    const auto end = bytes.find('\n');
    return end != std::string::npos && isTunnelHeading(std::string_view(bytes).substr(0, end));
}

// Whether the file, holding current, holds the helper's bytes as far as change can tell: what it
// wrote (or a torn start of it), or any tunnel's text of the helper's. The rule by which an undo
// tells the helper's bytes from another writer's.
bool holdsHelperBytes(const std::string& current, const JournalEntry& change) {
    return holdsWrittenBytes(current, change.written) || isTunnelText(current);
}

}  // namespace

std::vector<std::string> nameserversOf(const std::string& text) {
    std::vector<std::string> servers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (startsWithNameserver(line)) {
            for (auto& match : findIPRanges(line)) {
                servers.push_back(std::move(match));
            }
        }
    }
    return servers;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string writeInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return path + ": " + std::strerror(errno);
    }
    // Not flushed: after a crash the journal's replay tells our bytes, a torn start of them and
    // the old bytes apart.
    const std::string error = writeAll(fd, bytes);
    ::close(fd);
    return error.empty() ? "" : path + ": " + error;
}

UndoResult undoResolvConf(const JournalEntry& change) {
    const auto current = readWholeFile(change.name);
    if (!current) {
        return {true, change.name + " is gone; nothing written back"};
    }
    if (*current == change.saved) {
        return {};  // never changed, or already written back
    }
    if (!holdsHelperBytes(*current, change)) {
        return {true, change.name + " was changed by another writer; left as it is"};
    }
    if (isTunnelText(change.saved)) {
        // A change made over another tunnel's text: the machine's own bytes are those an older
        // change saved, if the journal still has it. A tunnel's DNS is never written back.
        return {};
    }
    if (auto error = writeInPlace(change.name, change.saved); !error.empty()) {
        return {false, error};
    }
    return {};
}

ResolvConfDns::ResolvConfDns(std::string resolvConfPath) : path_(std::move(resolvConfPath)) {}

std::vector<std::string> ResolvConfDns::deviceDns(const std::string& interface) {
    if (interface.empty()) {
        return {};
    }
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        text = saved_;
    }
    if (!text) {
        text = readWholeFile(path_);
    }
    if (!text) {
        return {};
    }
    return nameserversOf(*text);
}

std::optional<JournalEntry> ResolvConfDns::plan(const std::string& interface,
                                                const std::vector<std::string>& servers,
                                                const JournalEntry* pending, std::string* error) {
    const auto current = readWholeFile(path_);
    if (!current) {
        *error = path_ + ": " + std::strerror(errno != 0 ? errno : ENOENT);
        return std::nullopt;
    }
    // While an earlier change is pending and the file holds the helper's bytes, the machine's
    // own are those that change saved: the new change starts from them and takes its place.
    const bool replaces = pending != nullptr && pending->kind == ChangeKind::ResolvConf &&
                          pending->name == path_ && holdsHelperBytes(*current, *pending);
    const std::string& machine = replaces ? pending->saved : *current;
    std::string text = kTunnelTextStart + interface + kTunnelTextEnd + "\n";
    for (const auto& server : servers) {
        text += "nameserver " + server + "\n";
    }
    std::istringstream lines(machine);
    for (std::string line; std::getline(lines, line);) {
        // Another tunnel's heading, left by a journal that was lost, is not carried on.
        if (!startsWithNameserver(line) && !isTunnelHeading(line)) {
            text += line + "\n";
        }
    }
    JournalEntry change;
    change.kind = ChangeKind::ResolvConf;
    change.name = path_;
    change.saved = machine;
    change.written = text;
    return change;
}

std::string ResolvConfDns::apply(const JournalEntry& change) {
    {
        std::lock_guard lock(mutex_);
        saved_ = change.saved;
    }
    return writeInPlace(change.name, change.written);
}

UndoResult ResolvConfDns::undo(const JournalEntry& change) {
    if (change.kind != ChangeKind::ResolvConf) {
        return {};  // a resolved link's settings went with the link
    }
    const auto result = undoResolvConf(change);
    if (result.done) {
        std::lock_guard lock(mutex_);
        saved_.reset();
    }
    return result;
}

}  // namespace quorvane::helper::net
