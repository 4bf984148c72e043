// The certificates of a store in order, as every backend keeps them in memory.
#pragma once

#include "platform/crypt/store/cert_entry.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace lz::crypt {

class EntryList {
public:
    // The first entry after the given order (from the start when none).
    EntryPtr Next(std::optional<std::int64_t> after) const
    {
        auto position = entries_.begin();
        if (after)
            position = std::upper_bound(entries_.begin(), entries_.end(), *after,
                                        [](std::int64_t order, const EntryPtr& e) { return order < e->Order(); });
        return position == entries_.end() ? nullptr : *position;
    }
    EntryPtr FindBySha1(const Sha1Digest& sha1) const
    {
        for (const EntryPtr& entry : entries_)
            if (entry->Data().Sha1() == sha1) return entry;
        return nullptr;
    }
    EntryPtr FindByOrder(std::int64_t order) const
    {
        const auto position = LowerBound(order);
        return position != entries_.end() && (*position)->Order() == order ? *position : nullptr;
    }
    // Puts the entry at its order; one already there with that order is replaced
    // and detached.
    void Put(EntryPtr entry)
    {
        const auto position = LowerBound(entry->Order());
        if (position != entries_.end() && (*position)->Order() == entry->Order()) {
            (*position)->Detach();
            *position = std::move(entry);
            return;
        }
        entries_.insert(position, std::move(entry));
    }
    void Remove(const CertEntry& entry)
    {
        const auto position = LowerBound(entry.Order());
        if (position != entries_.end() && position->get() == &entry) entries_.erase(position);
    }
private:
    std::vector<EntryPtr>::const_iterator LowerBound(std::int64_t order) const
    {
        return std::lower_bound(entries_.begin(), entries_.end(), order,
                                [](const EntryPtr& e, std::int64_t value) { return e->Order() < value; });
    }
    std::vector<EntryPtr>::iterator LowerBound(std::int64_t order)
    {
        return std::lower_bound(entries_.begin(), entries_.end(), order,
                                [](const EntryPtr& e, std::int64_t value) { return e->Order() < value; });
    }

    std::vector<EntryPtr> entries_; // ascending by Order()
};

} // namespace lz::crypt
