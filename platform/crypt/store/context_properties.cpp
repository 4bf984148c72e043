// Reading and writing the properties of a store's copy of a certificate.
#include "platform/crypt/certificate/certificate_properties.h"

#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/certificate/key_provider_info.h"
#include "platform/crypt/store/internal/context_objects.h"

#include <cstring>

using namespace lz::crypt;

namespace {

// The two-call protocol: size only, too small, or copied.
BOOL Hand(const void* source, std::size_t size, void (*fill)(const void*, BYTE*), void* data, DWORD* dataSize)
{
    const auto needed = static_cast<DWORD>(size);
    // dataSize carries the offered capacity in and the needed size out, so the offer is read
    // before it is overwritten. A 20-byte SHA-1 requested with a 16-byte buffer leaves 20 in
    // *dataSize, sets ERROR_MORE_DATA and writes nothing to the buffer.
    const DWORD offered = *dataSize;
    *dataSize = needed;
    // A null buffer is a size query and succeeds whatever *dataSize held on entry.
    if (!data) return TRUE;
    if (offered < needed) return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
    fill(source, static_cast<BYTE*>(data));
    return TRUE;
}

} // namespace

extern "C" {

// Picks one of three sources and leaves size reporting and copying to Hand: the digest kept with
// the certificate data, the key provider record parsed from its stored bytes, or the stored bytes
// as they are. The fill functions capture nothing because Hand takes plain function pointers; the
// source reaches them as a void pointer.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* size)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!context || !size) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        const CertEntry& entry = *ContextOf(context).entry;
        if (propId == CERT_SHA1_HASH_PROP_ID) {
            const lz::Sha1Digest& sha1 = entry.Data().Sha1();
            return Hand(&sha1, sha1.size(),
                        [](const void* s, BYTE* out) { std::memcpy(out, s, sizeof(lz::Sha1Digest)); }, data, size);
        }
        const auto value = entry.Property(propId);
        if (!value) return Failed<BOOL>(CRYPT_E_NOT_FOUND, FALSE);
        if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
            const auto info = ParseKeyProviderInfo(*value);
            // Stored bytes that do not parse are reported like an absent property.
            if (!info) return Failed<BOOL>(CRYPT_E_NOT_FOUND, FALSE);
            // The size reported is that of the packed form, which need not equal the size of the
            // stored bytes.
            return Hand(&*info, PackedSize(*info),
                        [](const void* s, BYTE* out) { Pack(*static_cast<const lz::KeyProviderInfo*>(s), out); },
                        data, size);
        }
        return Hand(value.operator->(), value->size(),
                    [](const void* s, BYTE* out) {
                        const auto& bytes = *static_cast<const std::vector<BYTE>*>(s);
                        // An empty vector may return a null pointer, which memcpy must not be
                        // given even for zero bytes.
                        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
                    },
                    data, size);
    });
}

// Turns the caller's structure into plain bytes and passes them to the backend of the context's
// store, whose error code becomes the last error. The type behind data follows from propId:
// CRYPT_KEY_PROV_INFO for CERT_KEY_PROV_INFO_PROP_ID, otherwise CRYPT_DATA_BLOB. A mismatch cannot
// be detected here.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags, const void* data)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Id 0 is refused because CertEnumCertificateContextProperties uses 0 both to start and to
        // report the end.
        if (!context || propId == 0) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        ContextObject& object = ContextOf(context);
        if (propId == CERT_SHA1_HASH_PROP_ID) {
            // Computed from the bytes; only its own value is accepted.
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
            const lz::Sha1Digest& sha1 = object.entry->Data().Sha1();
            if (blob && blob->cbData == sha1.size() && std::memcmp(blob->pbData, sha1.data(), sha1.size()) == 0)
                return TRUE;
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        }
        std::vector<BYTE> value;
        // Null data and an empty blob differ: null reaches the backend as a null value pointer, an
        // empty blob as a vector of zero bytes.
        if (data) {
            if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
                value = SerializeKeyProviderInfo(FromStructure(*static_cast<const CRYPT_KEY_PROV_INFO*>(data)));
            } else {
                const auto& blob = *static_cast<const CRYPT_DATA_BLOB*>(data);
                if (blob.cbData && !blob.pbData) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
                if (blob.cbData) value.assign(blob.pbData, blob.pbData + blob.cbData);
            }
        }
        const bool persist = (flags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG) == 0;
        const DWORD error =
            object.hCertStore->backend->SetProperty(*object.entry, propId, data ? &value : nullptr, persist);
        return error == ERROR_SUCCESS ? TRUE : Failed<BOOL>(error, FALSE);
    });
}

// Returns the smallest id greater than propId, so the caller feeds each result back in. With ids 2
// and 11 set, 0 gives 2, 2 gives 11 and 11 gives 0. The id passed need not be present itself, so a
// property removed during the walk does not break it.
DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT context, DWORD propId)
{
    return Guarded<DWORD>(0, [&]() -> DWORD {
        if (!context) return 0;
        const PropertyMap properties = ContextOf(context).entry->Properties();
        const auto next = properties.upper_bound(propId);
        return next == properties.end() ? 0 : next->first;
    });
}

} // extern "C"

namespace lz {

// Parses the stored bytes directly, without the two-call protocol or the packed form.
std::optional<KeyProviderInfo> GetKeyProviderInfo(PCCERT_CONTEXT context)
{
    if (!context) return std::nullopt;
    const auto value = ContextOf(context).entry->Property(CERT_KEY_PROV_INFO_PROP_ID);
    if (!value) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return std::nullopt;
    }
    return ParseKeyProviderInfo(*value);
}

bool SetKeyProviderInfo(PCCERT_CONTEXT context, const KeyProviderInfo& info, DWORD flags)
{
    std::vector<CRYPT_KEY_PROV_PARAM> params;
    // The structure only borrows from info and params, so both must outlive the call below. The
    // casts are needed because the structure's pointers are not const.
    for (const auto& param : info.params)
        params.push_back({param.id, const_cast<BYTE*>(param.data.data()), static_cast<DWORD>(param.data.size()),
                          param.flags});
    const CRYPT_KEY_PROV_INFO structure{const_cast<char16_t*>(info.containerName.c_str()),
                                        const_cast<char16_t*>(info.providerName.c_str()),
                                        info.providerType,
                                        info.flags,
                                        static_cast<DWORD>(params.size()),
                                        params.empty() ? nullptr : params.data(),
                                        info.keySpec};
    return CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, flags, &structure) == TRUE;
}

std::optional<std::vector<BYTE>> GetCertificateProperty(PCCERT_CONTEXT context, DWORD propId)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, propId, nullptr, &size)) return std::nullopt;
    std::vector<BYTE> value(size);
    // The property may change between the two calls. If it has grown, this call fails and the
    // result is empty; if it has shrunk, the resize cuts the surplus.
    if (!CertGetCertificateContextProperty(context, propId, value.data(), &size)) return std::nullopt;
    value.resize(size);
    return value;
}

} // namespace lz
