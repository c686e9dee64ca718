#include "helper/net/held_entries.h"

#include <algorithm>

namespace quorvane::helper::net {

void HeldEntries::add(JournalEntry entry) {
    erase(entry.id);
    Target target = targetOf(entry);
    if (asideTargets_.count(target) != 0) {
        setAside_(entry);
        return;
    }
    auto found = idsByTarget_.find(target);
    if (found == idsByTarget_.end()) {
        if (idsByTarget_.size() >= kMaxTargets) {
            asideTargets_.insert(std::move(target));
            setAside_(entry);
            return;
        }
        found = idsByTarget_.emplace(std::move(target), std::vector<uint64_t>()).first;
    }
    auto& ids = found->second;
    if (ids.size() >= 2) {
        const auto& before = entries_.at(ids[ids.size() - 2]);
        const auto& last = entries_.at(ids.back());
        // The newest change so far becomes a link inside the chain: folded into the one before.
        if (entry.id > last.id && entry.saved == last.written && last.saved == before.written) {
            foldLastTwo(ids);
        }
    }
    ids.insert(std::upper_bound(ids.begin(), ids.end(), entry.id), entry.id);
    entries_.emplace(entry.id, std::move(entry));
    if (ids.size() > kMaxPerTarget) {
        setAside_(entries_.at(ids.front()));
        erase(ids.front());
    }
}

void HeldEntries::undone(uint64_t id) {
    erase(id);
}

void HeldEntries::erase(uint64_t id) {
    const auto held = entries_.find(id);
    if (held == entries_.end()) {
        return;
    }
    const auto byTarget = idsByTarget_.find(targetOf(held->second));
    auto& ids = byTarget->second;
    ids.erase(std::find(ids.begin(), ids.end(), id));
    if (ids.empty()) {
        idsByTarget_.erase(byTarget);
    }
    entries_.erase(held);
    folded_.erase(id);
}

// The chain's first entry takes the written bytes of the change after it, which goes. Its own
// written bytes, a link the chain passed through, are checked against the file first.
void HeldEntries::foldLastTwo(std::vector<uint64_t>& ids) {
    const uint64_t lastId = ids.back();
    auto& first = entries_.at(ids[ids.size() - 2]);
    if (holdsWritten_ && folded_.count(first.id) == 0 && holdsWritten_(first)) {
        folded_.emplace(first.id, first.written);
    }
    first.written = std::move(entries_.at(lastId).written);
    erase(lastId);
}

std::map<uint64_t, JournalEntry> HeldEntries::take() {
    while (!folded_.empty()) {
        auto link = folded_.extract(folded_.begin());
        settle(link.key(), std::move(link.mapped()));
    }
    idsByTarget_.clear();
    return std::exchange(entries_, {});
}

void HeldEntries::settle(uint64_t firstId, std::string written) {
    auto& first = entries_.at(firstId);
    const auto& ids = idsByTarget_.at(targetOf(first));
    const auto after = std::upper_bound(ids.begin(), ids.end(), firstId);
    // The run's newest change, unless an undone mark took it away.
    const JournalEntry* newest = nullptr;
    if (after != ids.end() && entries_.at(*after).saved == first.written) {
        newest = &entries_.at(*after);
    }
    if (holdsWritten_(first) || (newest != nullptr && holdsWritten_(*newest))) {
        return;
    }
    first.written = std::move(written);
    if (newest != nullptr) {
        erase(newest->id);
    }
}

}  // namespace quorvane::helper::net
