/*
 * Collects journal entries, one JSON line each, in a scratch file and then moves the whole batch
 * into the kept file. add creates the scratch on its first entry, prepare flushes it and yields
 * the Move, lineOf and moveOf turn that Move into a journal line and back, and move carries it
 * out. The journal has to name the Move between prepare and move. error_ holds the first failure
 * and makes later add and prepare calls give up, while committed_ decides whether the destructor
 * may delete the scratch.
 */
#include "helper/net/set_aside_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace quorvane::helper::net {

namespace {

constexpr std::string_view kScratch = ".new.";
constexpr size_t kTokenDigits = 16;

// Two draws fill the high and low 32 bits, and zero padding keeps the length fixed: a value of
// 0x2a becomes fourteen zeros and "2a". moveOf relies on that length.
std::string freshToken() {
    std::random_device random;
    const uint64_t value = (uint64_t{random()} << 32) | random();
    char digits[kTokenDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

}  // namespace

SetAsideEntries::SetAsideEntries(const OwnDirectory& dir, std::string fileName)
    : dir_(dir),
      fileName_(std::move(fileName)),
      scratch_(fileName_ + std::string(kScratch) + freshToken()) {}

SetAsideEntries::~SetAsideEntries() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Once move has taken this scratch on, it may be the only copy of the entries, so it stays
        // even if the move failed.
        if (!committed_) {
            dir_.removeFile(scratch_);
        }
    }
}

// The JSON object sorts its keys, so "kept_size" is written first. moveOf's quick prefix test
// depends on this order and on dump() adding no spaces.
std::string SetAsideEntries::lineOf(const Move& move) {
    return nlohmann::json{{"moving", move.scratch}, {"kept_size", move.keptSize}}.dump();
}

std::optional<SetAsideEntries::Move> SetAsideEntries::moveOf(std::string_view line) const {
    if (!line.starts_with("{\"kept_size\":")) {
        return std::nullopt;
    }
    // With exceptions off, a malformed line gives a discarded value, which fails is_object()
    // below.
    const auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || value.size() != 2 || !value.contains("moving") ||
        !value["moving"].is_string() || !value.contains("kept_size") ||
        !value["kept_size"].is_number_unsigned()) {
        return std::nullopt;
    }
    const auto scratch = value["moving"].get<std::string>();
    // The name must be this kept file's name, ".new." and 16 lowercase hex digits, so a journal
    // line cannot make move append and delete some other file.
    const std::string start = fileName_ + std::string(kScratch);
    const bool named =
        scratch.size() == start.size() + kTokenDigits &&
        scratch.compare(0, start.size(), start) == 0 &&
        scratch.find_first_not_of("0123456789abcdef", start.size()) == std::string::npos;
    return named ? std::optional(Move{scratch, value["kept_size"].get<uint64_t>()}) : std::nullopt;
}

void SetAsideEntries::refuse(const std::string& why) {
    if (error_.empty()) {
        error_ = why;
    }
}

void SetAsideEntries::add(const JournalEntry& entry) {
    if (!error_.empty()) {
        return;
    }
    if (fd_ < 0) {
        fd_ = dir_.openFile(scratch_, O_RDWR | O_CREAT | O_EXCL, &error_);
        if (fd_ < 0) {
            return;
        }
    }
    if (auto error = writeAll(fd_, toJson(entry).dump() + "\n"); !error.empty()) {
        error_ = dir_.pathOf(scratch_) + ": " + error;
    }
}

std::optional<SetAsideEntries::Move> SetAsideEntries::prepare(std::string* error) {
    if (error_.empty() && fd_ < 0) {
        error_ = "nothing collected";
    }
    // The scratch must be on disk before the journal names it, because the journal then drops
    // these entries.
    if (error_.empty() && ::fdatasync(fd_) < 0) {
        error_ = dir_.pathOf(scratch_) + ": " + std::strerror(errno);
    }
    if (error_.empty()) {
        // Creating the kept file here gives a first batch a real starting size of 0.
        const int kept = dir_.openFile(fileName_, O_WRONLY | O_CREAT, &error_);
        struct stat status {};
        if (kept >= 0 && ::fstat(kept, &status) < 0) {
            error_ = path() + ": " + std::strerror(errno);
        }
        if (kept >= 0) {
            ::close(kept);
        }
        if (error_.empty()) {
            return Move{scratch_, static_cast<uint64_t>(status.st_size)};
        }
    }
    *error = error_;
    return std::nullopt;
}

std::string SetAsideEntries::move(const Move& move) {
    // Set before anything can fail, so that a failed move leaves the scratch for a later try.
    committed_ = committed_ || move.scratch == scratch_;
    std::string error;
    const int from = dir_.openFile(move.scratch, O_RDONLY, &error);
    if (from < 0) {
        return error;  // "" when gone: the move was done
    }
    const int kept = dir_.openFile(fileName_, O_WRONLY | O_CREAT, &error);
    if (kept >= 0) {
        // A move cut short left part of the batch: cut back to where it began, then all of it.
        struct stat status {};
        // With keptSize 120 and a kept file of 170 bytes, the last 50 are a partial append and are
        // cut off. A file of 120 bytes or fewer is left alone.
        const bool cut = ::fstat(kept, &status) == 0 &&
                         static_cast<uint64_t>(status.st_size) > move.keptSize &&
                         ::ftruncate(kept, static_cast<off_t>(move.keptSize)) < 0;
        error = cut || ::lseek(kept, 0, SEEK_END) < 0 ? std::strerror(errno) : copyAll(from, kept);
        if (error.empty() && ::fdatasync(kept) < 0) {
            error = std::strerror(errno);
        }
        error = error.empty() ? "" : path() + ": " + error;
        ::close(kept);
    }
    ::close(from);
    // The scratch goes only after the kept file has been flushed.
    return error.empty() ? dir_.removeFile(move.scratch) : error;
}

void SetAsideEntries::removeLeftovers(const std::string& except) const {
    const std::string start = fileName_ + std::string(kScratch);
    for (const auto& name : dir_.names([&](const std::string& name) {
             return name.compare(0, start.size(), start) == 0 && name != except && name != scratch_;
         })) {
        dir_.removeFile(name);
    }
}

}  // namespace quorvane::helper::net
