// A store's copy of a certificate: the shared parsed certificate, the copy's
// properties and its place in the store's order.
#pragma once

#include "platform/crypt/certificate/certificate_data.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lz::crypt {

// Property id -> the bytes kept for it (CERT_KEY_PROV_INFO_PROP_ID in its serialised
// form, key_provider_info.h).
using PropertyMap = std::map<DWORD, std::vector<BYTE>>;

class CertEntry {
public:
    CertEntry(std::shared_ptr<const CertificateData> data, PropertyMap properties, std::int64_t order)
        : data_(std::move(data)), order_(order), properties_(std::move(properties))
    {
    }
    CertEntry(const CertEntry&) = delete;
    CertEntry& operator=(const CertEntry&) = delete;

    const CertificateData& Data() const { return *data_; }
    const std::shared_ptr<const CertificateData>& SharedData() const { return data_; }
    // Position in the store: ascending in order of addition (a replacement keeps it).
    std::int64_t Order() const { return order_; }

    PropertyMap Properties() const
    {
        std::lock_guard lock(mutex_);
        return properties_;
    }
    std::optional<std::vector<BYTE>> Property(DWORD id) const
    {
        std::lock_guard lock(mutex_);
        const auto found = properties_.find(id);
        if (found == properties_.end()) return std::nullopt;
        return found->second;
    }
    // Null removes.
    void SetProperty(DWORD id, const std::vector<BYTE>* value)
    {
        std::lock_guard lock(mutex_);
        if (value)
            properties_[id] = *value;
        else
            properties_.erase(id);
    }
    void ReplaceProperties(PropertyMap properties)
    {
        std::lock_guard lock(mutex_);
        properties_ = std::move(properties);
    }

    // False once the copy was deleted from its store or replaced there; contexts
    // still holding it keep reading it, and nothing done to it reaches the store.
    bool InStore() const { return inStore_.load(); }
    void Detach() { inStore_.store(false); }

private:
    const std::shared_ptr<const CertificateData> data_;
    const std::int64_t order_;
    std::atomic<bool> inStore_{true};
    mutable std::mutex mutex_;
    PropertyMap properties_;
};

using EntryPtr = std::shared_ptr<CertEntry>;

} // namespace lz::crypt
