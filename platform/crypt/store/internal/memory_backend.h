// A store that lives in memory only.
#pragma once

#include "platform/crypt/store/entry_list.h"
#include "platform/crypt/store/store_backend.h"

#include <mutex>

namespace lz::crypt {

// Keeps certificates and revocation lists in two separate lists, each numbered by its own counter.
// BeginBatch and EndBatch are not overridden, so batches behave as StoreBackend defines them.
class MemoryBackend final : public StoreBackend {
public:
    bool Writable() const override { return true; }
    // The argument is an entry's order, not an index, so removing entries does not shift a walk's
    // place.
    EntryPtr Next(std::optional<std::int64_t> after) override;
    [[nodiscard]] DWORD Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties,
                            DWORD disposition, EntryPtr& stored) override;
    [[nodiscard]] DWORD Remove(CertEntry& entry) override;
    [[nodiscard]] DWORD SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value,
                                    bool persist) override;
    CrlEntryPtr NextCrl(std::optional<std::int64_t> after) override;
    [[nodiscard]] DWORD AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition,
                               CrlEntryPtr& stored) override;
    [[nodiscard]] DWORD RemoveCrl(CrlEntry& entry) override;

private:
    std::mutex mutex_;
    EntryList entries_;
    std::int64_t lastOrder_ = 0; // never reused, so a deleted copy's place stays behind the next
    CrlList crls_;
    // Separate from lastOrder_: a certificate and a revocation list may carry the same number.
    std::int64_t lastCrlOrder_ = 0;
};

} // namespace lz::crypt
