// Finding certificates in a store, and a certificate's issuer.
#include "platform/crypt/store/certificate_store.h"

#include "platform/crypt/errors.h"
#include "platform/crypt/store/internal/context_objects.h"
#include "platform/process/time.h"

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace lz::crypt;

namespace {

// Lengths are compared first, so two empty blobs are equal whatever their pointers, and a null
// pointer with a length matches nothing. Names are compared as encoded: a difference in letter
// case or string type makes them different.
bool SameBytes(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b)
{
    if (a.cbData != b.cbData) return false;
    return a.cbData == 0 || (a.pbData && b.pbData && std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

using Match = std::function<bool(const CertificateData&)>;

// The subject key identifier of a signer named by it, or none for an ordinary
// issuer and serial number.
std::optional<std::vector<BYTE>> KeyIdOf(const CERT_INFO& info)
{
    // An empty issuer can serve as the mark because a real name never encodes to nothing: even one
    // without parts is the two bytes 30 00. The serial number field then carries the key
    // identifier.
    if (info.Issuer.cbData != 0 || info.SerialNumber.cbData == 0) return std::nullopt;
    return std::vector<BYTE>(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData);
}

// The certificate's subject key identifier extension, or the SHA-1 of its public
// key bits when it has none.
std::vector<BYTE> KeyIdentifierOf(const CertificateData& data)
{
    if (const ASN1_OCTET_STRING* extension = X509_get0_subject_key_id(data.Certificate())) {
        // These bytes belong to the certificate, hence the copy returned.
        const unsigned char* bytes = ASN1_STRING_get0_data(extension);
        return std::vector<BYTE>(bytes, bytes + ASN1_STRING_length(extension));
    }
    const CRYPT_BIT_BLOB& key = data.Info().SubjectPublicKeyInfo.PublicKey;
    std::vector<BYTE> digest(SHA_DIGEST_LENGTH);
    unsigned int size = 0;
    // An empty result matches no search, since KeyIdOf never gives an empty identifier.
    if (!EVP_Digest(key.pbData, key.cbData, digest.data(), &size, EVP_sha1(), nullptr)) return {};
    return digest;
}

// The first entry after previous (which is freed) that matches, as a new context.
PCCERT_CONTEXT FindAfter(HCERTSTORE store, PCCERT_CONTEXT previous, const Match& matches)
{
    // The position is copied out before previous is freed, since that may have been the last
    // reference to its entry. From here on the walk needs only the number.
    std::optional<std::int64_t> after;
    if (previous) after = ContextOf(previous).entry->Order();
    // An order means something only within its own store, so a previous from another store is
    // refused. It is freed even then: the caller must not use or free previous after any outcome.
    const bool sameStore = !previous || previous->hCertStore == store;
    CertFreeCertificateContext(previous);
    if (!sameStore) return Failed<PCCERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
    // Next gives the first entry after a position, so each round moves strictly forward. With
    // entries at 1, 2 and 5 and previous at 2, the first one tried is 5.
    for (EntryPtr entry = store->backend->Next(after); entry; entry = store->backend->Next(entry->Order()))
        if (matches(entry->Data())) return NewContext(std::move(entry), store);
    return Failed<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
}

// Builds the test for one search, or none when the type is unknown or its parameter is missing.
// Most of the tests refer to the caller's parameter instead of copying it, so a Match must not be
// kept beyond the call that made it.
std::optional<Match> MatchFor(DWORD findType, const void* para)
{
    // Comes before the null check because this search takes no parameter.
    if (findType == CERT_FIND_ANY) return Match([](const CertificateData&) { return true; });
    if (!para) return std::nullopt;
    switch (findType) {
    case CERT_FIND_SHA1_HASH: {
        const auto& hash = *static_cast<const CRYPT_HASH_BLOB*>(para);
        return Match([&hash](const CertificateData& data) {
            // The length test guards the memcmp: a hash of any size other than a SHA-1 digest
            // finds nothing and is not read.
            return hash.cbData == data.Sha1().size() && std::memcmp(hash.pbData, data.Sha1().data(), hash.cbData) == 0;
        });
    }
    case CERT_FIND_SUBJECT_NAME: {
        const auto& name = *static_cast<const CERT_NAME_BLOB*>(para);
        return Match([&name](const CertificateData& data) { return SameBytes(data.SubjectName(), name); });
    }
    case CERT_FIND_ISSUER_NAME: {
        const auto& name = *static_cast<const CERT_NAME_BLOB*>(para);
        return Match([&name](const CertificateData& data) { return SameBytes(data.IssuerName(), name); });
    }
    case CERT_FIND_SUBJECT_CERT: {
        const auto& info = *static_cast<const CERT_INFO*>(para);
        // This identifier is a local of the case, so it is moved into the test; a reference would
        // dangle once MatchFor returns.
        if (std::optional<std::vector<BYTE>> keyId = KeyIdOf(info))
            return Match([keyId = std::move(*keyId)](const CertificateData& data) {
                return KeyIdentifierOf(data) == keyId;
            });
        return Match([&info](const CertificateData& data) {
            // Both are needed, as a serial number is unique only among the certificates of one
            // issuer.
            return SameBytes(data.IssuerName(), info.Issuer) && SameBytes(data.SerialNumber(), info.SerialNumber);
        });
    }
    case CERT_FIND_PUBLIC_KEY: {
        const auto& key = *static_cast<const CERT_PUBLIC_KEY_INFO*>(para);
        return Match([&key](const CertificateData& data) {
            return CertComparePublicKeyInfo(X509_ASN_ENCODING, &data.Info().SubjectPublicKeyInfo, &key) == TRUE;
        });
    }
    case CERT_FIND_EXISTING: {
        const auto& wanted = ContextOf(static_cast<PCCERT_CONTEXT>(para)).entry->Data().Sha1();
        return Match([&wanted](const CertificateData& data) { return data.Sha1() == wanted; });
    }
    default:
        return std::nullopt;
    }
}

// The checks CertGetIssuerCertificateFromStore was asked for; passed ones are cleared.
DWORD CheckIssuer(const CertificateData& subject, const CertificateData& issuer, DWORD asked)
{
    // Starts with everything asked for and clears what passes, so 0 means all passed. Asked for
    // signature and revocation with a good signature, it returns CERT_STORE_REVOCATION_FLAG |
    // CERT_STORE_NO_CRL_FLAG: the revocation bit is never cleared.
    DWORD left = asked;
    if (asked & CERT_STORE_SIGNATURE_FLAG) {
        EVP_PKEY* key = X509_get0_pubkey(issuer.Certificate());
        // X509_verify gives 0 for a wrong signature and a negative value when it could not check,
        // so only 1 counts as passed.
        if (key && X509_verify(subject.Certificate(), key) == 1) left &= ~CERT_STORE_SIGNATURE_FLAG;
        // A failed check leaves errors in the thread's OpenSSL queue, where a later call could
        // take them for its own.
        ERR_clear_error();
    }
    if (asked & CERT_STORE_TIME_VALIDITY_FLAG) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const std::uint64_t ticks = lz::FileTimeTicks(now);
        if (ticks >= lz::FileTimeTicks(issuer.Summary().notBefore) &&
            ticks <= lz::FileTimeTicks(issuer.Summary().notAfter))
            left &= ~CERT_STORE_TIME_VALIDITY_FLAG;
    }
    // No revocation lists are consulted here.
    if (asked & CERT_STORE_REVOCATION_FLAG) left |= CERT_STORE_NO_CRL_FLAG;
    return left;
}

} // namespace

extern "C" {

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD findType, const void* findPara,
                                          PCCERT_CONTEXT previous)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        // A missing store and a search that cannot be built share one failure path. That path
        // frees previous itself, since FindAfter, which otherwise does, is not reached.
        const auto match = store ? MatchFor(findType, findPara) : std::nullopt;
        if (!match) {
            CertFreeCertificateContext(previous);
            return Failed<PCCERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        }
        return FindAfter(store, previous, *match);
    });
}

// The issuer is chosen by name alone. A candidate that fails the checks is still returned, with
// the failed ones left in flags; the caller passes it back as previous to try the next one of that
// name.
PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE store, PCCERT_CONTEXT subject, PCCERT_CONTEXT previous,
                                                 DWORD* flags)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        // The null test only makes the read possible; a null flags is refused just below.
        const DWORD asked = flags ? *flags : 0;
        constexpr DWORD kKnown = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
        if (!store || !subject || !flags || (asked & ~kKnown)) {
            CertFreeCertificateContext(previous);
            return Failed<PCCERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        }
        const CertificateData& data = ContextOf(subject).entry->Data();
        // Self-signed is judged by equal names, without checking the signature. Without this stop,
        // such a certificate could be found as its own issuer, and a walk up the chain would not
        // end.
        if (SameBytes(data.IssuerName(), data.SubjectName())) {
            CertFreeCertificateContext(previous);
            return Failed<PCCERT_CONTEXT>(CRYPT_E_SELF_SIGNED, nullptr);
        }
        // Candidates in store order after previous: two certificates that issued each
        // other still end, as every call moves forward.
        PCCERT_CONTEXT issuer = FindAfter(store, previous, [&data](const CertificateData& candidate) {
            return SameBytes(candidate.SubjectName(), data.IssuerName());
        });
        // Flags are written only when an issuer was found; on failure the caller's value stays.
        if (issuer) *flags = CheckIssuer(data, ContextOf(issuer).entry->Data(), asked);
        return issuer;
    });
}

} // extern "C"
