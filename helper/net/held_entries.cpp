/*
 * Sorts each entry read into held_ or aside_ and keeps the target counts and byte total in step
 * with both maps. add drops an entry of the same id, makes room, then lets holds choose the map.
 * Both maps are ordered by id, and the lowest id counts as the oldest.
 */
#include "helper/net/held_entries.h"

namespace quorvane::helper::net {

// With 32 targets held, an entry of a 33rd is set aside, while one more for a target already held
// still goes in.
bool HeldEntries::holds(const TargetCounts& counts) const {
    return counts.aside == 0 && !counts.gone && (counts.held > 0 || heldTargets_ < kMaxTargets);
}

void HeldEntries::add(JournalEntry entry) {
    erase(entry.id);
    const size_t bytes = bytesOf(entry);
    if (!makeRoom(bytes)) {
        giveUp(entry);
        return;
    }
    // Looked up only after makeRoom, whose erase may remove this very target and leave an earlier
    // reference dangling.
    auto& counts = targets_[targetOf(entry)];
    bytes_ += bytes;
    if (holds(counts)) {
        heldTargets_ += counts.held == 0 ? 1 : 0;
        ++counts.held;
        held_.emplace(entry.id, std::move(entry));
    } else {
        ++counts.aside;
        aside_.emplace(entry.id, std::move(entry));
    }
}

bool HeldEntries::makeRoom(size_t bytes) {
    const auto full = [&] {
        return held_.size() + aside_.size() >= kMaxEntries || bytes_ + bytes > kMaxBytes;
    };
    while (full() && !aside_.empty()) {
        const auto& oldest = aside_.begin()->second;
        // Comes before erase because oldest refers into the node erase destroys; the gone mark
        // also keeps the target's counts from being dropped there.
        giveUp(oldest);
        erase(oldest.id);
    }
    return !full();
}

void HeldEntries::giveUp(const JournalEntry& entry) {
    targets_[targetOf(entry)].gone = true;
    setAside_(entry);
}

void HeldEntries::erase(uint64_t id) {
    auto found = held_.find(id);
    const bool wasHeld = found != held_.end();
    if (!wasHeld) {
        found = aside_.find(id);
        if (found == aside_.end()) {
            return;
        }
    }
    const auto target = targets_.find(targetOf(found->second));
    auto& counts = target->second;
    if (wasHeld) {
        heldTargets_ -= --counts.held == 0 ? 1 : 0;
    } else {
        --counts.aside;
    }
    if (counts.held == 0 && counts.aside == 0 && !counts.gone) {
        targets_.erase(target);
    }
    bytes_ -= bytesOf(found->second);
    (wasHeld ? held_ : aside_).erase(found);
}

std::map<uint64_t, JournalEntry> HeldEntries::take() {
    for (const auto& [id, entry] : aside_) {
        setAside_(entry);
    }
    auto result = std::move(held_);
    held_.clear();
    aside_.clear();
    targets_.clear();
    heldTargets_ = 0;
    bytes_ = 0;
    return result;
}

}  // namespace quorvane::helper::net
