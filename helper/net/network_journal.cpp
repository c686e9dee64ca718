#include "helper/net/network_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <quorvane/build_config.h>

#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

using nlohmann::json;

std::string helperStateDir() {
    const char* fromEnvironment = std::getenv("QUORVANE_HELPER_STATE_DIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        return fromEnvironment;
    }
    return QUORVANE_HELPER_STATE_DIR;
}

NetworkJournal::NetworkJournal(std::string stateDir) : dir_(std::move(stateDir)) {}

NetworkJournal::~NetworkJournal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string NetworkJournal::load() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

std::string NetworkJournal::loadLocked() {
    if (loaded_) {
        return loadError_;
    }
    loaded_ = true;
    loadError_ = readLocked();
    return loadError_;
}

std::string NetworkJournal::readLocked() {
    if (auto error = prepareOwnDirectory(dir_); !error.empty()) {
        refused_ = true;
        return error;
    }
    std::string error;
    const auto text = readOwnFile(path(), &error);
    if (!text) {
        refused_ = !error.empty();
        return error;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const json value = json::parse(line, nullptr, false);
        if (value.is_object() && value.contains("undone") && value["undone"].is_number_unsigned()) {
            entries_.erase(value["undone"].get<uint64_t>());
        } else if (auto entry = entryFromJson(value)) {
            nextId_ = std::max(nextId_, entry->id + 1);
            entries_[entry->id] = std::move(*entry);
        }
    }
    return {};
}

std::string NetworkJournal::openLocked() {
    if (fd_ >= 0) {
        return {};
    }
    loadLocked();
    if (refused_) {
        return path() + ": refused, not written";
    }
    if (auto error = prepareOwnDirectory(dir_); !error.empty()) {
        return error;
    }
    std::string error;
    fd_ = openOwnFile(path(), O_WRONLY | O_APPEND | O_CREAT, &error);
    return error;
}

std::string NetworkJournal::appendLocked(const std::string& lines) {
    if (auto error = openLocked(); !error.empty()) {
        return error;
    }
    std::string error = writeAll(fd_, lines);
    if (error.empty() && ::fdatasync(fd_) < 0) {
        error = std::strerror(errno);
    }
    return error.empty() ? "" : path() + ": " + error;
}

std::string NetworkJournal::record(std::vector<JournalEntry>& entries) {
    std::lock_guard lock(mutex_);
    std::string lines;
    uint64_t id = nextId_;
    for (auto& entry : entries) {
        entry.id = id++;
        lines += toJson(entry).dump() + "\n";
    }
    if (auto error = appendLocked(lines); !error.empty()) {
        return error;
    }
    nextId_ = id;
    for (const auto& entry : entries) {
        entries_[entry.id] = entry;
    }
    return {};
}

std::string NetworkJournal::forget(const std::vector<uint64_t>& ids) {
    std::lock_guard lock(mutex_);
    for (const auto id : ids) {
        entries_.erase(id);
    }
    if (entries_.empty()) {
        // Nothing left to undo: start the file afresh rather than let it grow.
        if (auto error = openLocked(); !error.empty()) {
            return error;
        }
        if (::ftruncate(fd_, 0) < 0 || ::fdatasync(fd_) < 0) {
            return path() + ": " + std::strerror(errno);
        }
        return {};
    }
    std::string lines;
    for (const auto id : ids) {
        lines += json{{"undone", id}}.dump() + "\n";
    }
    return appendLocked(lines);
}

std::vector<JournalEntry> NetworkJournal::pending() const {
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> result;
    result.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) {
        result.push_back(entry);
    }
    return result;
}

bool NetworkJournal::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

}  // namespace quorvane::helper::net
