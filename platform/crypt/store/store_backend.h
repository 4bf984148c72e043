// Where a store keeps its certificates. The memory backend is the ordered list
// itself; the database backend holds the same list as read at open and writes every
// change to the database, in one transaction, before it changes the list.
#pragma once

#include "platform/crypt/store/cert_entry.h"
#include "platform/crypt/store/crl_entry.h"

#include <optional>

namespace lz::crypt {

class StoreBackend {
public:
    virtual ~StoreBackend() = default;

    virtual bool Writable() const = 0;
    // The entry after the given order, the first when none.
    virtual EntryPtr Next(std::optional<std::int64_t> after) = 0;
    // Applies CertAddCertificateContextToStore's disposition. stored receives the
    // store's copy (also for USE_EXISTING). Returns 0 or the platform's error.
    [[nodiscard]] virtual DWORD Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties,
                                    DWORD disposition, EntryPtr& stored) = 0;
    [[nodiscard]] virtual DWORD Remove(CertEntry& entry) = 0;
    // Null removes the property. persist false keeps the change in memory.
    [[nodiscard]] virtual DWORD SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value,
                                            bool persist) = 0;

    // Revocation lists, kept beside the certificates in the same way.
    virtual CrlEntryPtr NextCrl(std::optional<std::int64_t> after) = 0;
    // Applies the disposition of CertAddCRLContextToStore; 0 or the platform's error.
    [[nodiscard]] virtual DWORD AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition,
                                       CrlEntryPtr& stored) = 0;
    [[nodiscard]] virtual DWORD RemoveCrl(CrlEntry& entry) = 0;

    // Writes between the two as one transaction (a database store); a memory store
    // has nothing to gather and always succeeds.
    [[nodiscard]] virtual DWORD BeginBatch() { return ERROR_SUCCESS; }
    [[nodiscard]] virtual DWORD EndBatch(bool) { return ERROR_SUCCESS; }
};

// What an add does, given whether the store already holds the certificate.
enum class AddAction { Insert, UseExisting, Replace, Refuse, Invalid };
AddAction DecideAdd(DWORD disposition, bool exists);

// USE_EXISTING keeps the stored properties and takes the new ones it lacks.
PropertyMap MergeMissing(const PropertyMap& existing, const PropertyMap& added);

} // namespace lz::crypt
