// Revocation lists: parsing with OpenSSL, the CRL_INFO view, counted contexts.
#include "platform/crypt/store/crl.h"

#include "platform/crypt/asn1/asn1_values.h"
#include "platform/crypt/asn1/der_header.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/asn1/asn1_errors.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/internal/crl_objects.h"
#include "platform/crypt/store/internal/memory_backend.h"

#include <algorithm>
#include <ctime>

#include <openssl/objects.h>

namespace lz::crypt {

namespace {

// The blob borrows the vector's buffer: it dangles once the vector is resized or destroyed. Empty
// bytes give a null pointer with size 0.
CRYPT_DATA_BLOB Blob(std::vector<BYTE>& bytes)
{
    return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

} // namespace

// Checks the outer tag and length, copies just that element, and lets OpenSSL parse the copy
// before Fill derives the view. Bytes after the element are ignored: a 300-byte input whose
// element takes 250 keeps 250. On failure error is set and the partly built object is dropped.
std::shared_ptr<const CrlData> CrlData::Parse(std::span<const BYTE> bytes, DWORD& error)
{
    // OpenSSL's error queue belongs to the thread, so leftovers of earlier calls are cleared
    // before parsing.
    ERR_clear_error();
    // A list must begin with 0x30, a constructed SEQUENCE. The empty test comes first because
    // bytes[0] needs at least one byte.
    if (bytes.empty() || bytes[0] != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) {
        error = DecodeError(bytes);
        return nullptr;
    }
    const auto element = DerElementSize(bytes, error);
    if (!element) return nullptr;
    const std::size_t elementSize = *element;
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<CrlData> data(new CrlData());
    data->der_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(elementSize));
    // d2i_X509_CRL advances the pointer it is given, so it gets a separate variable.
    const unsigned char* start = data->der_.data();
    data->crl_.reset(d2i_X509_CRL(nullptr, &start, static_cast<long>(elementSize)));
    if (!data->crl_) {
        error = DecodeError(data->der_);
        return nullptr;
    }
    if (!data->Fill()) {
        ERR_clear_error();
        error = CRYPT_E_ASN1_CORRUPT;
        return nullptr;
    }
    ERR_clear_error();
    return data;
}

// Fills the owning members first and points info_ into them last. Those vectors and strings must
// not change afterwards, and the class is not copyable, so the pointers stay valid as long as the
// object lives.
bool CrlData::Fill()
{
    X509_CRL* crl = crl_.get();
    unsigned int digestSize = 0;
    if (!EVP_Digest(der_.data(), der_.size(), sha1_.data(), &digestSize, EVP_sha1(), nullptr) ||
        digestSize != sha1_.size())
        return false;
    // The issuer is kept as DER because CrlList::FindByIssuer compares names byte by byte.
    issuer_ = Encoded<X509_NAME, i2d_X509_NAME>(X509_CRL_get_issuer(crl));
    if (issuer_.empty()) return false;
    const X509_ALGOR* algorithm = nullptr;
    X509_CRL_get0_signature(crl, nullptr, &algorithm);
    const ASN1_OBJECT* algorithmObject = nullptr;
    X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm);
    signatureAlgorithm_ = ObjectText(algorithmObject);
    signatureParameters_ = AlgorithmParameters(algorithm);

    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    // OpenSSL returns null instead of an empty stack when the list revokes nothing.
    const int count = revoked ? sk_X509_REVOKED_num(revoked) : 0;
    serials_.reserve(static_cast<std::size_t>(count));
    entries_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
        serials_.push_back(SerialNumberBytes(X509_REVOKED_get0_serialNumber(entry)));
        // The blob points at the heap buffer of the inner vector, which stays in place while more
        // serials are added.
        entries_.push_back(CRL_ENTRY{Blob(serials_.back()), FileTimeOf(X509_REVOKED_get0_revocationDate(entry))});
    }
    const int extensionCount = X509_CRL_get_ext_count(crl);
    for (int i = 0; i < extensionCount; ++i) {
        const X509_EXTENSION* extension = X509_CRL_get_ext(crl, i);
        extensionIds_.push_back(ObjectText(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension))));
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
        const unsigned char* valueBytes = ASN1_STRING_get0_data(value);
        extensionValues_.emplace_back(valueBytes, valueBytes + ASN1_STRING_length(value));
    }
    extensions_.resize(extensionIds_.size());
    for (std::size_t i = 0; i < extensions_.size(); ++i) {
        const X509_EXTENSION* extension = X509_CRL_get_ext(crl, static_cast<int>(i));
        extensions_[i] = {extensionIds_[i].data(), X509_EXTENSION_get_critical(extension) ? TRUE : FALSE,
                          Blob(extensionValues_[i])};
    }

    // The encoded version counts from zero, so a version 2 list gives 1.
    info_.dwVersion = static_cast<DWORD>(X509_CRL_get_version(crl));
    info_.SignatureAlgorithm = {signatureAlgorithm_.data(), Blob(signatureParameters_)};
    info_.Issuer = Blob(issuer_);
    info_.ThisUpdate = FileTimeOf(X509_CRL_get0_lastUpdate(crl));
    // OpenSSL returns null here when the list has no next update.
    info_.NextUpdate = FileTimeOf(X509_CRL_get0_nextUpdate(crl));
    info_.cCRLEntry = static_cast<DWORD>(entries_.size());
    info_.rgCRLEntry = entries_.empty() ? nullptr : entries_.data();
    info_.cExtension = static_cast<DWORD>(extensions_.size());
    info_.rgExtension = extensions_.empty() ? nullptr : extensions_.data();
    return true;
}

} // namespace lz::crypt

using namespace lz::crypt;

extern "C" {

// Each new context gets a memory store of its own, so hCertStore is usable as for a list taken
// from a shared store.
PCCRL_CONTEXT CertCreateCRLContext(DWORD encodingType, const BYTE* encoded, DWORD size)
{
    return Guarded<PCCRL_CONTEXT>(nullptr, [&]() -> PCCRL_CONTEXT {
        // Only the X.509 bit is tested, so other encoding bits may be set too. Null with size 0
        // passes here and fails in Parse as empty input.
        if (!(encodingType & X509_ASN_ENCODING) || (!encoded && size != 0))
            return Failed<PCCRL_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        DWORD error = 0;
        auto data = CrlData::Parse(std::span<const BYTE>(encoded, size), error);
        if (!data) return Failed<PCCRL_CONTEXT>(error, nullptr);
        auto* store = new CertStoreObject(std::make_unique<MemoryBackend>());
        CrlEntryPtr entry;
        const DWORD added = store->backend->AddCrl(data, CERT_STORE_ADD_ALWAYS, entry);
        PCCRL_CONTEXT context = added == ERROR_SUCCESS ? NewCrlContext(entry, store) : nullptr;
        store->Release(); // the context holds the store now
        return context ? context : Failed<PCCRL_CONTEXT>(added, nullptr);
    });
}

PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT context)
{
    // Relaxed order is enough: the caller already holds a reference, so the count cannot reach
    // zero meanwhile.
    if (context) CrlContextOf(context).references.fetch_add(1, std::memory_order_relaxed);
    return context;
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT context)
{
    if (!context) return TRUE;
    CrlContextObject& object = CrlContextOf(context);
    // fetch_sub returns the count before the decrement, so 1 marks the last reference. With two
    // holders the first free sees 2 and the second sees 1 and deletes. The acquire-release order
    // makes the other holders' earlier work visible before deletion.
    if (object.references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete &object;
    return TRUE;
}

} // extern "C"

namespace lz {

// The pointer is borrowed: callers must not free it or use it after the context is gone. The
// context must not be null.
X509_crl_st* CrlX509(PCCRL_CONTEXT context)
{
    return CrlContextOf(context).entry->Data().Crl();
}

// Returns the digest Fill computed during parsing, so nothing is hashed here.
const Sha1Digest& CrlSha1(PCCRL_CONTEXT context)
{
    return CrlContextOf(context).entry->Data().Sha1();
}

} // namespace lz
