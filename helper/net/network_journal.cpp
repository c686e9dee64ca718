#include "helper/net/network_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <quorvane/build_config.h>

#include "helper/net/line_reader.h"
#include "helper/net/route_protocol.h"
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

struct NetworkJournal::ReadCounts {
    size_t lines = 0;
    size_t routes = 0;      // left to the sweep
    size_t links = 0;       // gone with the earlier helper's interface
    size_t foreign = 0;     // not the helper's
    size_t overBound = 0;   // beyond kMaxHeldEntries
    size_t unreadable = 0;  // neither an entry nor an undone mark (a torn last line among them)
    size_t overLong = 0;    // longer than kMaxLineBytes

    // What was not held, for the log; "" when everything was.
    std::string text() const {
        std::string result;
        const auto add = [&](size_t count, const char* what) {
            if (count != 0) {
                result += (result.empty() ? "" : ", ") + std::to_string(count) + " " + what;
            }
        };
        add(routes, "route entries left to the start-up sweep");
        add(links, "interface entries gone with their interface");
        add(foreign, "entries not the helper's dropped");
        add(overBound, "entries beyond the bound dropped");
        add(unreadable, "unreadable lines passed over");
        add(overLong, "over-long lines passed over");
        return result;
    }
};

NetworkJournal::NetworkJournal(std::string stateDir, JournalScope scope)
    : dir_(std::move(stateDir)), scope_(std::move(scope)) {}

NetworkJournal::~NetworkJournal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string NetworkJournal::load(const Note& note) {
    std::lock_guard lock(mutex_);
    return loadLocked(note);
}

std::string NetworkJournal::loadLocked(const Note& note) {
    if (loaded_) {
        return loadError_;
    }
    loaded_ = true;
    loadError_ = readLocked(note);
    return loadError_;
}

std::string NetworkJournal::readLocked(const Note& note) {
    if (auto error = prepareOwnDirectory(dir_); !error.empty()) {
        refused_ = true;
        return error;
    }
    std::string error;
    const int fd = openOwnFile(path(), O_RDONLY, &error);
    if (fd < 0) {
        refused_ = !error.empty();
        return error;
    }
    ReadCounts counts;
    BoundedLineReader reader(fd, kMaxLineBytes);
    std::string line;
    for (auto next = reader.next(line); next != BoundedLineReader::Next::End;
         next = reader.next(line)) {
        if (next == BoundedLineReader::Next::Error) {
            // Part of the file is unknown: nothing of it is undone, and it is never written, so
            // what lies past the failed read stays for a start that can read it.
            error = path() + ": " + std::strerror(errno);
            ::close(fd);
            entries_.clear();
            refused_ = true;
            return error;
        }
        ++counts.lines;
        if (next == BoundedLineReader::Next::TooLong) {
            ++counts.overLong;
        } else {
            takeLine(line, counts, note);
        }
    }
    ::close(fd);
    const std::string tally = counts.text();
    if (note && !tally.empty()) {
        note("journal read: " + tally);
    }
    if (counts.lines != entries_.size()) {
        // What is dropped stays dropped, and the next start reads only what is held.
        if (auto failed = rewriteLocked(); !failed.empty() && note) {
            note("journal not rewritten: " + failed);
        }
    }
    return {};
}

namespace {

std::optional<uint64_t> numberAt(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end != text.data() ? std::optional(value) : std::nullopt;
}

// The id of a line {"undone":N} as forget writes it; nothing for any other line.
std::optional<uint64_t> undoneId(std::string_view line) {
    constexpr std::string_view kStart = "{\"undone\":";
    if (!line.starts_with(kStart) || !line.ends_with('}')) {
        return std::nullopt;
    }
    const auto digits = line.substr(kStart.size(), line.size() - kStart.size() - 1);
    const auto id = numberAt(digits);
    return id && std::to_string(*id) == digits ? id : std::nullopt;
}

// A route line with the helper's protocol value, told apart without parsing it whole: such a
// line is only counted and never held, so a line taken for one by mistake is merely passed over.
// The id, when it can be read, keeps the ids of new entries above it.
bool isOwnRouteLine(std::string_view line, uint64_t& nextId) {
    static const std::string kProtocol = "\"proto\":" + std::to_string(kRouteProtocol);
    const auto at = line.find(kProtocol);
    const auto after = at + kProtocol.size();
    if (line.find("\"kind\":\"route\"") == std::string_view::npos || at == std::string_view::npos ||
        after >= line.size() || (line[after] != ',' && line[after] != '}')) {
        return false;
    }
    constexpr std::string_view kId = "\"id\":";
    if (const auto id = line.find(kId); id != std::string_view::npos) {
        if (const auto value = numberAt(line.substr(id + kId.size()))) {
            nextId = std::max(nextId, *value + 1);
        }
    }
    return true;
}

}  // namespace

void NetworkJournal::takeLine(const std::string& line, ReadCounts& counts, const Note& note) {
    // The lines a session with many routes leaves by the million, read without a parse.
    if (const auto id = undoneId(line)) {
        entries_.erase(*id);
        return;
    }
    if (isOwnRouteLine(line, nextId_)) {
        ++counts.routes;
        return;
    }
    const json value = json::parse(line, nullptr, false);
    if (value.is_object() && value.contains("undone") && value["undone"].is_number_unsigned()) {
        entries_.erase(value["undone"].get<uint64_t>());
        return;
    }
    auto entry = entryFromJson(value);
    if (!entry) {
        ++counts.unreadable;
        return;
    }
    nextId_ = std::max(nextId_, entry->id + 1);
    if (auto why = whyNotOurs(*entry, scope_); !why.empty()) {
        if (++counts.foreign <= kNotedEntries && note) {
            note("journal entry dropped: " + why);
        }
        return;
    }
    switch (entry->kind) {
        case ChangeKind::Route:
            ++counts.routes;
            return;
        case ChangeKind::Interface:
        case ChangeKind::ResolvedLink:
            ++counts.links;
            return;
        case ChangeKind::ResolvConf:
        case ChangeKind::ServiceRecord:
            break;
    }
    if (entries_.size() >= kMaxHeldEntries && entries_.count(entry->id) == 0) {
        ++counts.overBound;
        return;
    }
    entries_[entry->id] = std::move(*entry);
}

// Writes the held entries to a new file and puts it in the journal's place in one step.
std::string NetworkJournal::rewriteLocked() {
    const std::string fresh = path() + ".new";
    if (auto note = removeOwnFile(fresh); !note.empty()) {
        return note;
    }
    std::string error;
    const int fd = openOwnFile(fresh, O_WRONLY | O_CREAT | O_EXCL, &error);
    if (fd < 0) {
        return error;
    }
    for (const auto& [id, entry] : entries_) {
        if (error.empty()) {
            error = writeAll(fd, toJson(entry).dump() + "\n");
        }
    }
    if (error.empty() && ::fdatasync(fd) < 0) {
        error = std::strerror(errno);
    }
    ::close(fd);
    if (error.empty() && ::rename(fresh.c_str(), path().c_str()) < 0) {
        error = std::strerror(errno);
    }
    if (!error.empty()) {
        removeOwnFile(fresh);
        return fresh + ": " + error;
    }
    const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::string NetworkJournal::openLocked() {
    if (fd_ >= 0) {
        return {};
    }
    loadLocked({});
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
        if (auto why = whyNotOurs(entry, scope_); !why.empty()) {
            return why + "; not recorded";
        }
        entry.id = id++;
        const std::string line = toJson(entry).dump();
        if (line.size() > kMaxLineBytes) {
            return std::string(kindName(entry.kind)) + " " + entry.name +
                   ": too large for the journal; not recorded";
        }
        lines += line + "\n";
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
