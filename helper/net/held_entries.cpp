#include "helper/net/held_entries.h"

#include <algorithm>

namespace quorvane::helper::net {

void HeldEntries::add(JournalEntry entry) {
    entries_.erase(entry.id);
    Target target{entry.kind, entry.name};
    if (asideTargets_.count(target) != 0) {
        setAside_(entry);
        return;
    }
    auto ids = idsOf(target);
    if (ids.empty() && targetCount() >= kMaxTargets) {
        asideTargets_.insert(std::move(target));
        setAside_(entry);
        return;
    }
    if (ids.size() >= 2) {
        const auto& before = entries_.at(ids[ids.size() - 2]);
        const auto& last = entries_.at(ids.back());
        // The newest change so far becomes a link inside the chain: folded into the one before.
        if (entry.id > last.id && entry.saved == last.written && last.saved == before.written) {
            foldLastTwo(ids);
            ids.pop_back();
        }
    }
    entries_.emplace(entry.id, std::move(entry));
    if (ids.size() + 1 > kMaxPerTarget) {
        setAside_(entries_.at(ids.front()));
        entries_.erase(ids.front());
    }
}

void HeldEntries::undone(uint64_t id) {
    entries_.erase(id);
}

std::map<uint64_t, JournalEntry> HeldEntries::take() {
    return std::exchange(entries_, {});
}

std::vector<uint64_t> HeldEntries::idsOf(const Target& target) const {
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : entries_) {
        if (entry.kind == target.first && entry.name == target.second) {
            ids.push_back(id);
        }
    }
    return ids;
}

size_t HeldEntries::targetCount() const {
    std::vector<const JournalEntry*> firsts;
    for (const auto& [id, entry] : entries_) {
        const bool seen = std::any_of(firsts.begin(), firsts.end(), [&](const JournalEntry* first) {
            return first->kind == entry.kind && first->name == entry.name;
        });
        if (!seen) {
            firsts.push_back(&entry);
        }
    }
    return firsts.size();
}

// The chain's first entry takes the written bytes of the change after it, which goes.
void HeldEntries::foldLastTwo(const std::vector<uint64_t>& ids) {
    auto last = entries_.extract(ids.back());
    entries_.at(ids[ids.size() - 2]).written = std::move(last.mapped().written);
}

}  // namespace quorvane::helper::net
