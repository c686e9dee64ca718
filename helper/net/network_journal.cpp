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
#include "helper/net/set_aside_entries.h"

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
    size_t setAside = 0;    // beyond the held entries' bounds
    size_t unreadable = 0;  // neither an entry nor an undone mark (a torn last line among them)
    size_t overLong = 0;    // longer than kMaxLineBytes

    // What was not held, for the log; "" when everything was.
    // setAsideWhere: where the set-aside entries are.
    std::string text(const std::string& setAsideWhere) const {
        std::string result;
        const auto add = [&](size_t count, const std::string& what) {
            if (count != 0) {
                result += (result.empty() ? "" : ", ") + std::to_string(count) + " " + what;
            }
        };
        add(routes, "route entries left to the start-up sweep");
        add(links, "interface entries gone with their interface");
        add(foreign, "entries not the helper's dropped");
        add(setAside, "entries beyond the bound not undone, " + setAsideWhere);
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
    const OwnDirectory dir(dir_, OwnDirectory::Missing::Make);
    if (!dir.error().empty()) {
        refused_ = true;
        return dir.error();
    }
    std::string error;
    const int fd = dir.openFile(kFileName, O_RDONLY, &error);
    if (fd < 0) {
        refused_ = !error.empty();
        return error;
    }
    ReadCounts counts;
    SetAsideEntries aside(dir, kSetAsideFileName);
    HeldEntries held([&](const JournalEntry& entry) {
        aside.add(entry);
        if (++counts.setAside <= kNotedEntries && note) {
            note("journal entry beyond the bound not undone: " + std::string(kindName(entry.kind)) +
                 " " + entry.name + " (id " + std::to_string(entry.id) + ")");
        }
    });
    std::string unmoved;  // an earlier start's set-aside entries, still to be moved
    BoundedLineReader reader(fd, kMaxLineBytes);
    std::string line;
    for (auto next = reader.next(line); next != BoundedLineReader::Next::End;
         next = reader.next(line)) {
        if (next == BoundedLineReader::Next::Error) {
            // Part of the file is unknown: nothing of it is undone, and it is never written, so
            // what lies past the failed read stays for a start that can read it.
            error = path() + ": " + std::strerror(errno);
            ::close(fd);
            refused_ = true;
            return error;
        }
        ++counts.lines;
        if (next == BoundedLineReader::Next::TooLong) {
            ++counts.overLong;
        } else if (const auto move = counts.lines == 1 ? aside.moveOf(line) : std::nullopt) {
            if (auto failed = aside.move(*move); !failed.empty()) {
                // Its only copy stays where it is, named by this file, which stays as it is.
                unmoved = move->scratch;
                aside.refuse(failed);
                holdsSetAside_ = true;
                if (note) {
                    note("set-aside journal entries not moved: " + failed);
                }
            }
        } else {
            takeLine(line, held, counts, note);
        }
    }
    ::close(fd);
    entries_ = held.take();
    aside.removeLeftovers(unmoved);
    std::string where;
    if (counts.setAside != 0) {
        where = keepSetAside(dir, aside);
    } else if (!holdsSetAside_ && counts.lines != entries_.size()) {
        // What is dropped stays dropped, and the next start reads only what is held.
        if (auto failed = rewriteLocked(dir); !failed.empty() && note) {
            note("journal not rewritten: " + failed);
        }
    }
    if (const std::string tally = counts.text(where); note && !tally.empty()) {
        note("journal read: " + tally);
    }
    return {};
}

std::string NetworkJournal::keepSetAside(const OwnDirectory& dir, SetAsideEntries& aside) {
    std::string error;
    const auto move = aside.prepare(&error);
    if (move) {
        error = rewriteLocked(dir, SetAsideEntries::lineOf(*move));
    }
    if (!move || !error.empty()) {
        // Set-aside lines that could not be kept elsewhere stay where they are: the file is not
        // rewritten, and the next start reads them again.
        holdsSetAside_ = true;
        return "left in the journal (" + error + ")";
    }
    if (auto failed = aside.move(*move); !failed.empty()) {
        // The journal names the batch until it is moved: it is not emptied meanwhile.
        holdsSetAside_ = true;
        return "kept in " + dir.pathOf(move->scratch) + " until moved to " + aside.path() + " (" +
               failed + ")";
    }
    return "kept in " + aside.path();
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
bool isOwnRouteLine(std::string_view line) {
    static const std::string kProtocol = "\"proto\":" + std::to_string(kRouteProtocol);
    const auto at = line.find(kProtocol);
    const auto after = at + kProtocol.size();
    return line.find("\"kind\":\"route\"") != std::string_view::npos &&
           at != std::string_view::npos && after < line.size() &&
           (line[after] == ',' || line[after] == '}');
}

// The number after a line's first "id": member, read without a parse; nothing without one.
std::optional<uint64_t> idOf(std::string_view line) {
    constexpr std::string_view kId = "\"id\":";
    const auto at = line.find(kId);
    return at == std::string_view::npos ? std::nullopt : numberAt(line.substr(at + kId.size()));
}

}  // namespace

void NetworkJournal::takeLine(const std::string& line, HeldEntries& held, ReadCounts& counts,
                              const Note& note) {
    // The lines a session with many routes leaves by the million, read without a parse.
    if (const auto id = undoneId(line)) {
        held.undone(*id);
        return;
    }
    if (isOwnRouteLine(line)) {
        // Its id keeps the ids of new entries above it.
        const auto id = idOf(line);
        if (id && *id > kMaxId) {
            ++counts.unreadable;
            return;
        }
        keepIdsAbove(id.value_or(0));
        ++counts.routes;
        return;
    }
    const json value = json::parse(line, nullptr, false);
    if (value.is_object() && value.contains("undone") && value["undone"].is_number_unsigned()) {
        held.undone(value["undone"].get<uint64_t>());
        return;
    }
    auto entry = entryFromJson(value);
    if (!entry || entry->id > kMaxId) {
        ++counts.unreadable;
        return;
    }
    keepIdsAbove(entry->id);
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
        case ChangeKind::ServiceRecord:
            // A record is removed whatever bytes its line carries; none are held.
            entry->saved = std::string();
            entry->written = std::string();
            break;
        case ChangeKind::ResolvConf:
            break;
    }
    held.add(std::move(*entry));
}

// Writes the held entries to a new file and puts it in the journal's place in one step.
std::string NetworkJournal::rewriteLocked(const OwnDirectory& dir, const std::string& firstLine) {
    auto failed = dir.replaceFile(kFileName, [&](int fd) {
        if (!firstLine.empty()) {
            if (auto error = writeAll(fd, firstLine + "\n"); !error.empty()) {
                return error;
            }
        }
        for (const auto& [id, entry] : entries_) {
            if (auto error = writeAll(fd, toJson(entry).dump() + "\n"); !error.empty()) {
                return error;
            }
        }
        return std::string();
    });
    if (failed.empty()) {
        // Ids go on after the largest the file holds now.
        nextId_ = entries_.empty() ? 1 : entries_.rbegin()->first + 1;
    }
    return failed;
}

std::string NetworkJournal::openLocked() {
    if (fd_ >= 0) {
        return {};
    }
    loadLocked({});
    if (refused_) {
        return path() + ": refused, not written";
    }
    const OwnDirectory dir(dir_, OwnDirectory::Missing::Make);
    std::string error;
    fd_ = dir.openFile(kFileName, O_WRONLY | O_APPEND | O_CREAT, &error);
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
    if (entries.size() > kMaxId - nextId_ + 1) {
        return path() + ": no ids left; not recorded";
    }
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
    if (entries_.empty() && !holdsSetAside_) {
        // Nothing left to undo: start the file afresh rather than let it grow.
        if (auto error = openLocked(); !error.empty()) {
            return error;
        }
        if (::ftruncate(fd_, 0) < 0 || ::fdatasync(fd_) < 0) {
            return path() + ": " + std::strerror(errno);
        }
        nextId_ = 1;
        return {};
    }
    std::string lines;
    for (const auto id : ids) {
        lines += json{{"undone", id}}.dump() + "\n";
    }
    return appendLocked(lines);
}

std::optional<JournalEntry> NetworkJournal::newest(ChangeKind kind, const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->second.kind == kind && entry->second.name == name) {
            return entry->second;
        }
    }
    return std::nullopt;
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
