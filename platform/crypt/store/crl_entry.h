// A store's copy of a revocation list: the shared parsed list and its place in the
// store's order; and the ordered lists of a backend.
#pragma once

#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/store/crl.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lz::crypt {

// One parsed list: its DER bytes, OpenSSL's X509_CRL and the CRL_INFO view into them.
class CrlData {
public:
    // Parses the DER element at the start of bytes. Null with the platform's error.
    static std::shared_ptr<const CrlData> Parse(std::span<const BYTE> bytes, DWORD& error);

    CrlData(const CrlData&) = delete;
    CrlData& operator=(const CrlData&) = delete;

    std::span<const BYTE> Der() const { return der_; }
    X509_CRL* Crl() const { return crl_.get(); }
    const CRL_INFO& Info() const { return info_; }
    const Sha1Digest& Sha1() const { return sha1_; }
    std::span<const BYTE> IssuerName() const { return issuer_; }

private:
    CrlData() = default;
    bool Fill();

    std::vector<BYTE> der_;
    X509CrlPtr crl_;
    Sha1Digest sha1_{};
    CRL_INFO info_{};
    std::string signatureAlgorithm_;
    std::vector<BYTE> signatureParameters_;
    std::vector<BYTE> issuer_;
    std::vector<std::vector<BYTE>> serials_;
    std::vector<CRL_ENTRY> entries_;
    std::vector<std::string> extensionIds_;
    std::vector<std::vector<BYTE>> extensionValues_;
    std::vector<CERT_EXTENSION> extensions_;
};

class CrlEntry {
public:
    CrlEntry(std::shared_ptr<const CrlData> data, std::int64_t order) : data_(std::move(data)), order_(order) {}
    CrlEntry(const CrlEntry&) = delete;
    CrlEntry& operator=(const CrlEntry&) = delete;

    const CrlData& Data() const { return *data_; }
    const std::shared_ptr<const CrlData>& SharedData() const { return data_; }
    std::int64_t Order() const { return order_; }
    bool InStore() const { return inStore_.load(); }
    void Detach() { inStore_.store(false); }

private:
    const std::shared_ptr<const CrlData> data_;
    const std::int64_t order_;
    std::atomic<bool> inStore_{true};
};

using CrlEntryPtr = std::shared_ptr<CrlEntry>;

// What adding a list does, given the stored list of the same issuer (if any).
enum class CrlAddAction { Insert, UseExisting, Replace, Refuse, Invalid };
CrlAddAction DecideCrlAdd(DWORD disposition, const CrlData* existing, const CrlData& added);

// The lists of a store in order, as the backends keep them in memory.
class CrlList {
public:
    CrlEntryPtr Next(std::optional<std::int64_t> after) const
    {
        auto position = entries_.begin();
        if (after)
            position = std::upper_bound(entries_.begin(), entries_.end(), *after,
                                        [](std::int64_t order, const CrlEntryPtr& e) { return order < e->Order(); });
        return position == entries_.end() ? nullptr : *position;
    }
    CrlEntryPtr FindByIssuer(std::span<const BYTE> issuer) const
    {
        for (const CrlEntryPtr& entry : entries_)
            if (std::ranges::equal(entry->Data().IssuerName(), issuer)) return entry;
        return nullptr;
    }
    // Puts the entry at its order; one already there is replaced and detached.
    void Put(CrlEntryPtr entry)
    {
        auto position = LowerBound(entry->Order());
        if (position != entries_.end() && (*position)->Order() == entry->Order()) {
            (*position)->Detach();
            *position = std::move(entry);
            return;
        }
        entries_.insert(position, std::move(entry));
    }
    void Remove(const CrlEntry& entry)
    {
        auto position = LowerBound(entry.Order());
        if (position != entries_.end() && position->get() == &entry) entries_.erase(position);
    }

private:
    std::vector<CrlEntryPtr>::iterator LowerBound(std::int64_t order)
    {
        return std::lower_bound(entries_.begin(), entries_.end(), order,
                                [](const CrlEntryPtr& e, std::int64_t value) { return e->Order() < value; });
    }
    std::vector<CrlEntryPtr> entries_; // ascending by Order()
};

} // namespace lz::crypt
