#include "helper/net/resolv_conf_dns.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "helper/net/ip_ranges.h"
#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

namespace {

bool startsWithNameserver(const std::string& line) {
    const auto start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, 10, "nameserver") == 0;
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

bool holdsWrittenBytes(const std::string& current, const std::string& written) {
    return written.compare(0, current.size(), current) == 0;
}

bool ResolvConfSnapshot::holdsWritten(const JournalEntry& change) {
    if (change.kind != ChangeKind::ResolvConf || change.name != path_) {
        return false;
    }
    if (!read_) {
        bytes_ = readWholeFile(path_);
        read_ = true;
    }
    return bytes_ && holdsWrittenBytes(*bytes_, change.written);
}

UndoResult undoResolvConf(const JournalEntry& change) {
    const auto current = readWholeFile(change.name);
    if (!current) {
        return {true, change.name + " is gone; nothing written back"};
    }
    if (*current == change.saved) {
        return {};  // never changed, or already written back
    }
    if (!holdsWrittenBytes(*current, change.written)) {
        return {true, change.name + " was changed by another writer; left as it is"};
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
                                                std::string* error) {
    const auto original = readWholeFile(path_);
    if (!original) {
        *error = path_ + ": " + std::strerror(errno != 0 ? errno : ENOENT);
        return std::nullopt;
    }
    std::string text = "# DNS of the " + interface + " tunnel; restored when the tunnel closes\n";
    for (const auto& server : servers) {
        text += "nameserver " + server + "\n";
    }
    std::istringstream lines(*original);
    for (std::string line; std::getline(lines, line);) {
        if (!startsWithNameserver(line)) {
            text += line + "\n";
        }
    }
    JournalEntry change;
    change.kind = ChangeKind::ResolvConf;
    change.name = path_;
    change.saved = *original;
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
