// Certificate stores: named system stores of the current user and of the machine,
// kept in SQLite, and stores that live in memory only.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"

#include <string>
#include <vector>

// Store providers: CertOpenStore's first argument.
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(2)))
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

// Open flags. The location of a system store stands in the high word.
constexpr DWORD CERT_STORE_NO_CRYPT_RELEASE_FLAG = 0x00000001;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;

constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x2;

// What CertAddCertificateContextToStore does when the store already holds the
// certificate (same SHA-1).
constexpr DWORD CERT_STORE_ADD_NEW = 1;              // fail with CRYPT_E_EXISTS
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;     // keep the stored copy, add properties it lacks
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3; // the new copy with its properties takes its place
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;           // add another copy

// Find types: (comparison << 16) | which name.
constexpr DWORD CERT_COMPARE_SHIFT = 16;
constexpr DWORD CERT_INFO_ISSUER_FLAG = 4;
constexpr DWORD CERT_INFO_SUBJECT_FLAG = 7;
constexpr DWORD CERT_FIND_ANY = 0;                                   // para unused
constexpr DWORD CERT_FIND_SHA1_HASH = 1u << CERT_COMPARE_SHIFT;      // CRYPT_HASH_BLOB*
constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
constexpr DWORD CERT_FIND_SUBJECT_NAME = (2u << CERT_COMPARE_SHIFT) | CERT_INFO_SUBJECT_FLAG; // CERT_NAME_BLOB*
constexpr DWORD CERT_FIND_ISSUER_NAME = (2u << CERT_COMPARE_SHIFT) | CERT_INFO_ISSUER_FLAG;   // CERT_NAME_BLOB*
constexpr DWORD CERT_FIND_PUBLIC_KEY = 6u << CERT_COMPARE_SHIFT;     // CERT_PUBLIC_KEY_INFO*
constexpr DWORD CERT_FIND_SUBJECT_CERT = 11u << CERT_COMPARE_SHIFT;  // CERT_INFO* (Issuer, SerialNumber)
// A signer named by its subject key identifier comes to CERT_FIND_SUBJECT_CERT with
// an empty Issuer (no certificate has one) and the identifier as its SerialNumber. It
// matches the certificate's subject key identifier extension, or without one the
// SHA-1 of its public key bits.
constexpr DWORD CERT_FIND_EXISTING = 13u << CERT_COMPARE_SHIFT;      // PCCERT_CONTEXT

// Checks of CertGetIssuerCertificateFromStore; a check that passes clears its bit.
constexpr DWORD CERT_STORE_SIGNATURE_FLAG = 0x1;
constexpr DWORD CERT_STORE_TIME_VALIDITY_FLAG = 0x4;
constexpr DWORD CERT_STORE_REVOCATION_FLAG = 0x2;
constexpr DWORD CERT_STORE_NO_CRL_FLAG = 0x10000;
constexpr DWORD CERT_STORE_NO_ISSUER_FLAG = 0x20000;

extern "C" {
// CERT_STORE_PROV_MEMORY: a new empty store (para unused). CERT_STORE_PROV_SYSTEM_W
// (para a UTF-16 name) and CERT_STORE_PROV_SYSTEM_A (para a name in the ANSI code
// page): the system store of that name (compared without regard to case) of the
// location in the flags, read afresh from where it is kept. Writable unless
// CERT_STORE_READONLY_FLAG; a writable open where the process cannot write fails with
// ERROR_ACCESS_DENIED, while a read-only open of a store that does not exist yet gives
// an empty store. With CERT_STORE_OPEN_EXISTING_FLAG a missing store fails with
// ERROR_FILE_NOT_FOUND. Bad arguments: E_INVALIDARG.
LZAPI HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encodingType, HCRYPTPROV_LEGACY provHandle, DWORD flags,
                               const void* para);
// The current user's system store, writable.
LZAPI HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY provHandle, LPCWSTR name);
// Another reference to the same store.
LZAPI HCERTSTORE CertDuplicateStore(HCERTSTORE store);
// Gives up one reference. The store itself goes when its last reference and the last
// of its certificate contexts are gone. With CERT_CLOSE_STORE_CHECK_FLAG: FALSE and
// CRYPT_E_PENDING_CLOSE when contexts of it are still held (the close still counts).
LZAPI BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// The certificates in order of addition: null gives the first, a previous context
// (which is freed) the next. Null and CRYPT_E_NOT_FOUND past the last.
LZAPI PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// Copies the certificate and its properties into the store under the disposition.
// stored (optional) receives the store's copy. Failure: CRYPT_E_EXISTS (ADD_NEW),
// ERROR_ACCESS_DENIED (read-only store), E_INVALIDARG.
LZAPI BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                            PCCERT_CONTEXT* stored);
LZAPI BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD size,
                                            DWORD disposition, PCCERT_CONTEXT* stored);
// Removes the context's copy from its store. Always frees the context passed, also
// on failure (ERROR_ACCESS_DENIED for a read-only store).
LZAPI BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);
// The next certificate after previous (which is freed) that matches. Null and
// CRYPT_E_NOT_FOUND when there is none.
LZAPI PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags,
                                                DWORD findType, const void* findPara, PCCERT_CONTEXT previous);
// A certificate of the store whose subject is the subject's issuer, after previous
// (which is freed) in store order. Self-signed subject: null and CRYPT_E_SELF_SIGNED;
// none: null and CRYPT_E_NOT_FOUND. *flags asks for checks of the issuer found
// (signature, time); each that passes is cleared. 0 asks for none.
LZAPI PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE store, PCCERT_CONTEXT subject,
                                                       PCCERT_CONTEXT previous, DWORD* flags);
}

namespace lz {
// Several changes of one system store as one transaction: the adds, removals and
// property changes made through the store between the two calls are written together.
// EndStoreBatch without commit, or a commit that fails, leaves none of them. A memory
// store has nothing to gather: both succeed. FALSE with ERROR_ACCESS_DENIED for a
// read-only store, E_INVALIDARG for a batch begun twice or ended without beginning.
LZAPI BOOL BeginStoreBatch(HCERTSTORE store);
LZAPI BOOL EndStoreBatch(HCERTSTORE store, bool commit);

// A batch over a store's scope: not committed, it is undone when it ends.
class StoreBatch {
public:
    explicit StoreBatch(HCERTSTORE store) : store_(BeginStoreBatch(store) ? store : nullptr) {}
    ~StoreBatch()
    {
        if (store_) EndStoreBatch(store_, false);
    }
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    bool Began() const { return store_ != nullptr; }
    bool Commit()
    {
        HCERTSTORE store = store_;
        store_ = nullptr;
        return store && EndStoreBatch(store, true);
    }

private:
    HCERTSTORE store_;
};

// The names of the system stores kept at a location (CERT_SYSTEM_STORE_CURRENT_USER
// or CERT_SYSTEM_STORE_LOCAL_MACHINE), in order of creation; empty when none.
LZAPI std::vector<std::u16string> SystemStoreNames(DWORD location);
// Where a location's stores are kept.
LZAPI std::string SystemStorePath(DWORD location);
} // namespace lz
