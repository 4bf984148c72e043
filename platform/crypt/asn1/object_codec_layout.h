// Laying out decoded structures the way the platform hands them out: the structure
// at the start of the caller's buffer, what it points at behind it. One pass counts
// (no buffer), the next writes.
#pragma once

#include "platform/crypt/blobs.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

class LayoutCursor {
public:
    explicit LayoutCursor(BYTE* base) : base_(base) {}

    // Room for n bytes at the given alignment; null while counting.
    BYTE* Take(std::size_t size, std::size_t alignment = 1)
    {
        offset_ = (offset_ + alignment - 1) / alignment * alignment;
        BYTE* place = base_ ? base_ + offset_ : nullptr;
        offset_ += size;
        return place;
    }
    template <typename T> T* Take(std::size_t count = 1)
    {
        return reinterpret_cast<T*>(Take(sizeof(T) * count, alignof(T)));
    }
    CRYPT_DATA_BLOB Blob(std::span<const BYTE> bytes)
    {
        BYTE* place = Take(bytes.size());
        if (place && !bytes.empty()) std::memcpy(place, bytes.data(), bytes.size());
        return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : place};
    }
    LPSTR Text(const std::string& text)
    {
        auto* place = reinterpret_cast<char*>(Take(text.size() + 1));
        if (place) std::memcpy(place, text.c_str(), text.size() + 1);
        return place;
    }
    bool Writing() const { return base_ != nullptr; }
    std::size_t Size() const { return offset_; }

private:
    BYTE* base_;
    std::size_t offset_ = 0;
};

// Counts with a null buffer, then writes into the caller's: the two-call protocol
// for a structure laid out by lay(cursor).
template <typename Lay> BOOL HandOutLayout(Lay&& lay, void* data, DWORD* dataSize);

// An algorithm identifier and a SubjectPublicKeyInfo as owned values.
struct AlgorithmModel {
    std::string objectId;
    std::vector<BYTE> parameters; // DER of the parameters element; empty when absent
};
struct PublicKeyInfoModel {
    AlgorithmModel algorithm;
    std::vector<BYTE> publicKey;
    DWORD unusedBits = 0;
};

std::optional<PublicKeyInfoModel> ParsePublicKeyInfo(std::span<const BYTE> der);
PublicKeyInfoModel ModelOf(const CERT_PUBLIC_KEY_INFO& info);
// The DER of the model; empty when the identifier or the parameters do not encode.
std::vector<BYTE> EncodePublicKeyInfo(const PublicKeyInfoModel& model);

CRYPT_ALGORITHM_IDENTIFIER LayAlgorithm(LayoutCursor& cursor, const AlgorithmModel& algorithm);
CERT_PUBLIC_KEY_INFO LayPublicKeyInfo(LayoutCursor& cursor, const PublicKeyInfoModel& model);

} // namespace lz::crypt

#include "platform/crypt/internal/call_results.h"

namespace lz::crypt {

template <typename Lay> BOOL HandOutLayout(Lay&& lay, void* data, DWORD* dataSize)
{
    LayoutCursor counter(nullptr);
    lay(counter);
    const auto needed = static_cast<DWORD>(counter.Size());
    const DWORD offered = *dataSize;
    *dataSize = needed;
    if (!data) return TRUE;
    if (offered < needed) return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
    LayoutCursor writer(static_cast<BYTE*>(data));
    lay(writer);
    return TRUE;
}

} // namespace lz::crypt
