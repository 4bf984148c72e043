// Key pairs of a container: generation, opening, their parameters and the
// certificate kept with them.
#include "platform/crypt/provider/key_container.h"

#include "platform/crypt/asn1/der_header.h"
#include "platform/base/bstr.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/provider/internal/container_snapshots.h"
#include "platform/crypt/provider/internal/opened_key_cache.h"
#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/crypt/provider/internal/rsa_private_key.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/token/token_provider.h"

#include <algorithm>
#include <functional>

#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace lz::crypt;

namespace {

// Creates, loads, stores and describes the key pairs behind the CryptoAPI key calls. The session
// decides where a pair lives: on a token, in memory for a verify context, or sealed in the
// container file. LoadKeyPair and StoreKeyPair hide that choice from the calls, which hand out a
// KeyObject holding its own copy of the pair. Opened keys are remembered per session and per
// process and looked up by their sealed bytes, so a replaced key is not served from memory. The
// session's maps are used under its mutex, and container files are changed through
// UpdateContainer.
constexpr DWORD kGenKeyFlags = CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_ARCHIVABLE;
// Reported for every key; CryptGetKeyParam adds CRYPT_EXPORT for exportable ones.
constexpr DWORD kBasePermissions = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC;


// Gives the unencrypted PKCS#8 encoding, or an empty vector on failure. The caller has to scrub
// the result.
std::vector<BYTE> Pkcs8Of(EVP_PKEY* key)
{
    Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    if (!info) return {};
    // A null pointer makes OpenSSL allocate the buffer, which is then ours to free.
    unsigned char* out = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    if (length <= 0) return {};
    std::vector<BYTE> bytes(out, out + length);
    // The buffer holds the private key in the clear, so it is wiped as it is freed.
    OPENSSL_clear_free(out, static_cast<std::size_t>(length));
    return bytes;
}

// RSA keys go to DecodeRsaPrivateKey first; if that gives nothing, or the key is of another kind,
// OpenSSL's general decoder has its turn. Null means that neither could read it.
EvpPkeyPtr KeyOfPkcs8(const std::vector<BYTE>& bytes)
{
    const unsigned char* p = bytes.data();
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size())));
    if (!info) return nullptr;
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* der = nullptr;
    int length = 0;
    if (PKCS8_pkey_get0(&algorithm, &der, &length, nullptr, info.get()) == 1 &&
        OBJ_obj2nid(algorithm) == NID_rsaEncryption && length > 0) {
        if (EvpPkeyPtr key = DecodeRsaPrivateKey({der, static_cast<std::size_t>(length)})) return key;
    }
    return EvpPkeyPtr(EVP_PKCS82PKEY(info.get()));
}

std::shared_ptr<EVP_PKEY> OpenedKeyOf(ProviderSession& session, DWORD keySpec, const std::vector<BYTE>& sealed)
{
    std::lock_guard guard(session.mutex);
    const auto found = session.opened.find(keySpec);
    // Sealing draws a new nonce each time, so even the same key stored again has other sealed
    // bytes and counts as changed.
    if (found == session.opened.end() || found->second.sealed != sealed) return nullptr;
    return found->second.key;
}

void KeepOpenedKey(ProviderSession& session, DWORD keySpec, std::vector<BYTE> sealed, std::shared_ptr<EVP_PKEY> key)
{
    std::lock_guard guard(session.mutex);
    session.opened[keySpec] = OpenedKey{std::move(sealed), std::move(key)};
}

// Takes the key spec itself or the matching RSA algorithm. 0 is free to mean "unknown", as the two
// specs are 1 and 2.
DWORD SpecOfAlgorithm(ALG_ID algId)
{
    switch (algId) {
    case AT_KEYEXCHANGE:
    case CALG_RSA_KEYX:
        return AT_KEYEXCHANGE;
    case AT_SIGNATURE:
    case CALG_RSA_SIGN:
        return AT_SIGNATURE;
    default:
        return 0;
    }
}

// Reads, changes and writes the container under the folder's exclusive lock, so a
// change made by another process in between is not lost.
bool UpdateContainer(const ProviderSession& session,
                     const std::function<bool(StoredContainer&, const ProtectionKey&, DWORD&)>& change, DWORD& error)
{
    std::optional<KeyContainerFolder> folder = KeyContainerFolder::Open(session.machine, false, error);
    if (!folder) return false;
    // Declared after the folder, so it is released first, and held until the changed container is
    // written.
    KeyContainerFolder::Lock lock(*folder, true);
    std::optional<StoredContainer> container = folder->Load(session.uniqueName, error);
    if (!container) return false;
    std::optional<ProtectionKey> protection = folder->Protection(error);
    if (!protection) return false;
    const bool changed = change(*container, *protection, error);
    // Wiped before the outcome is looked at, so a refused change leaves no protection key behind
    // either.
    OPENSSL_cleanse(protection->data(), protection->size());
    // When the change returns false nothing is written, and it must have set the error itself.
    return changed && folder->Replace(session.uniqueName, *container, error);
}

// The object shares ownership of the session, so the session stays alive as long as the key object
// does, even after the provider handle is gone.
BOOL HandOutKey(std::shared_ptr<ProviderSession> session, KeyPair pair, HCRYPTKEY* key)
{
    auto object = std::make_shared<KeyObject>();
    object->session = std::move(session);
    object->pair = std::move(pair);
    *key = Keys().Add(std::move(object));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

KeyPair PairOf(DWORD keySpec, std::shared_ptr<EVP_PKEY> key, const StoredKeyPair& stored)
{
    KeyPair pair;
    pair.keySpec = keySpec;
    // Taken from the key itself rather than from the number in the file.
    pair.bits = static_cast<DWORD>(EVP_PKEY_get_bits(key.get()));
    pair.exportable = stored.exportable;
    pair.key = std::move(key);
    pair.certificate = stored.certificate;
    return pair;
}

bool SamePublicKey(EVP_PKEY* key, X509* certificate)
{
    EVP_PKEY* certificateKey = X509_get0_pubkey(certificate);
    // EVP_PKEY_eq also has negative results, for keys of different types among others, so only 1
    // counts as equal.
    return certificateKey && EVP_PKEY_eq(key, certificateKey) == 1;
}

// The PUBLICKEYBLOB: a blob header, the RSA public key header, the modulus least
// significant byte first.
std::vector<BYTE> PublicKeyBlob(const KeyPair& pair)
{
    BignumPtr modulus;
    BignumPtr exponent;
    // A key without these RSA parameters ends here, and the caller sees an empty blob.
    if (!EVP_PKEY_get_bn_param(pair.key.get(), OSSL_PKEY_PARAM_RSA_N, modulus.put()) ||
        !EVP_PKEY_get_bn_param(pair.key.get(), OSSL_PKEY_PARAM_RSA_E, exponent.put()))
        return {};
    std::vector<BYTE> blob;
    // Appends the low bytes of a value, lowest first: put(2048, 4) adds 00 08 00 00.
    auto put = [&blob](DWORD value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            blob.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    const ALG_ID algId = pair.keySpec == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN;
    put(PUBLICKEYBLOB, 1);
    put(2, 1); // blob version
    put(0, 2);
    put(algId, 4);
    put(0x31415352, 4); // "RSA1"
    put(pair.bits, 4);
    put(static_cast<DWORD>(BN_get_word(exponent.get())), 4);
    // The header fields take 20 bytes; a 2048-bit modulus adds 256, for a blob of 276.
    std::vector<BYTE> bytes((pair.bits + 7) / 8);
    // Padding keeps the modulus at the length that the bits field promises, even if its top bytes
    // were zero.
    BN_bn2lebinpad(modulus.get(), bytes.data(), static_cast<int>(bytes.size()));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    return blob;
}

} // namespace

namespace lz::crypt {

// A local static is built on first use, so the table does not depend on the order in which globals
// are set up.
HandleTable<KeyObject>& Keys()
{
    static HandleTable<KeyObject> table;
    return table;
}

std::shared_ptr<EVP_PKEY> SharedKey(EvpPkeyPtr key)
{
    // If the shared_ptr cannot allocate its control block it calls the deleter, so the released
    // key is not lost.
    return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

// Tries the cheapest source first: the remembered container with an opened key, then the file with
// an opened key, and only then unsealing. On failure the result is empty and error says why.
std::optional<KeyPair> LoadKeyPair(ProviderSession& session, DWORD keySpec, DWORD& error)
{
    if (session.token) return token::LoadTokenKeyPair(*session.token, keySpec, error);
    if (session.verifyContext) {
        std::lock_guard guard(session.mutex);
        const auto found = session.ephemeral.find(keySpec);
        // A verify context has just the pairs stored in this same session, and no file to fall
        // back on.
        if (found == session.ephemeral.end()) {
            error = NTE_NO_KEY;
            return std::nullopt;
        }
        return found->second;
    }
    // Looked at before anything is read: a change made after it shows at the next look.
    const std::optional<ContainerLook> look = LookAtContainer(session.machine, session.uniqueName);
    // This path takes no folder lock and loads no file through the folder. It ends the search only
    // when the container is remembered for this look; a key not yet opened falls through to the
    // locked path.
    if (look) {
        if (const auto kept = FindReadContainer(session.machine, session.uniqueName, *look)) {
            const StoredKeyPair* stored = kept->Find(keySpec);
            if (!stored) {
                error = NTE_NO_KEY;
                return std::nullopt;
            }
            std::shared_ptr<EVP_PKEY> key = OpenedKeyOf(session, keySpec, stored->sealedPrivateKey);
            // The process-wide cache is keyed by the protection file's identity too, so without
            // one it cannot be asked.
            if (!key && look->protection) {
                key = OpenedKeys().Find({session.machine, session.uniqueName, keySpec, look->container, *look->protection},
                                        stored->sealedPrivateKey);
                // Copied into the session, so its next load finds the key without the process-wide
                // cache.
                if (key) KeepOpenedKey(session, keySpec, stored->sealedPrivateKey, key);
            }
            if (key) return PairOf(keySpec, std::move(key), *stored);
        }
    }
    std::optional<KeyContainerFolder> folder = KeyContainerFolder::Open(session.machine, false, error);
    if (!folder) return std::nullopt;
    // Reading passes false here, where UpdateContainer passes true for the exclusive lock.
    KeyContainerFolder::Lock lock(*folder, false);
    // The two empty identities are filled in from the files as they are used below, not from the
    // earlier look.
    OpenedKeySource source{session.machine, session.uniqueName, keySpec, {}, {}};
    std::optional<StoredContainer> container = folder->Load(session.uniqueName, error, &source.container);
    if (!container) return std::nullopt;
    // Gets both the look and the identity that Load reported, since the file may have been
    // replaced between the two.
    if (look) KeepReadContainer(session.machine, session.uniqueName, *look, source.container, *container);
    const StoredKeyPair* stored = container->Find(keySpec);
    if (!stored) {
        error = NTE_NO_KEY;
        return std::nullopt;
    }
    // Asked again, because the first path may have been skipped or have seen an older container.
    std::shared_ptr<EVP_PKEY> key = OpenedKeyOf(session, keySpec, stored->sealedPrivateKey);
    if (!key) {
        // Another handle of this process may have opened (and prepared) it already.
        if (std::optional<FileIdentity> protectionFile = folder->ProtectionIdentity()) {
            source.protection = *protectionFile;
            key = OpenedKeys().Find(source, stored->sealedPrivateKey);
        }
        if (key) KeepOpenedKey(session, keySpec, stored->sealedPrivateKey, key);
    }
    if (!key) {
        // Overwrites the identity with that of the file the protection key came from, so the cache
        // entry below names what was really used.
        std::optional<ProtectionKey> protection = folder->Protection(error, &source.protection);
        if (!protection) return std::nullopt;
        // Name and key spec must be those used for sealing, or the tag check fails.
        std::optional<std::vector<BYTE>> pkcs8 =
            OpenPrivateKey(*protection, session.uniqueName, keySpec, stored->sealedPrivateKey);
        // Done ahead of the check, so that the failure path is covered as well.
        OPENSSL_cleanse(protection->data(), protection->size());
        if (!pkcs8) {
            // The entry exists but cannot be opened, unlike NTE_NO_KEY, where there is none.
            error = NTE_KEYSET_ENTRY_BAD;
            return std::nullopt;
        }
        EvpPkeyPtr decoded = KeyOfPkcs8(*pkcs8);
        // Scrubbed before the test for the same reason as the protection key above.
        Scrub(*pkcs8);
        if (!decoded) {
            error = NTE_KEYSET_ENTRY_BAD;
            return std::nullopt;
        }
        key = SharedKey(std::move(decoded));
        // Kept only after a successful decode, so neither cache holds an entry for a key that did
        // not open.
        OpenedKeys().Keep(source, stored->sealedPrivateKey, key.get());
        KeepOpenedKey(session, keySpec, stored->sealedPrivateKey, key);
    }
    return PairOf(keySpec, std::move(key), *stored);
}

// Puts the pair in the slot of its key spec and replaces what was there, certificate included. A
// freshly generated pair has no certificate, so the old one goes with the old key.
bool StoreKeyPair(ProviderSession& session, const KeyPair& pair, DWORD& error)
{
    if (session.token) {
        // Keys made elsewhere are not put on a token: they would have been outside it.
        error = NTE_PERM;
        return false;
    }
    if (session.verifyContext) {
        std::lock_guard guard(session.mutex);
        // The copy shares the same EVP_PKEY; nothing is written to disk.
        session.ephemeral[pair.keySpec] = pair;
        return true;
    }
    // Encoded before the folder is locked, so a key that cannot be encoded leaves the container
    // alone.
    std::vector<BYTE> pkcs8 = Pkcs8Of(pair.key.get());
    if (pkcs8.empty()) {
        error = NTE_FAIL;
        return false;
    }
    // Filled inside the change, because the entry itself is moved into the container there.
    std::vector<BYTE> sealed;
    const bool stored = UpdateContainer(
        session,
        [&](StoredContainer& container, const ProtectionKey& protection, DWORD& failure) {
            StoredKeyPair entry;
            entry.keySpec = pair.keySpec;
            entry.bits = pair.bits;
            entry.exportable = pair.exportable;
            entry.kind = EVP_PKEY_get_base_id(pair.key.get()) == EVP_PKEY_EC ? KeyKind::EllipticCurve : KeyKind::Rsa;
            // Sealed under the session's unique name, the same one LoadKeyPair opens it with.
            entry.sealedPrivateKey = SealPrivateKey(protection, session.uniqueName, pair.keySpec, pkcs8);
            entry.certificate = pair.certificate;
            // An empty result is how SealPrivateKey reports failure; returning false keeps the old
            // pair in the file.
            if (entry.sealedPrivateKey.empty()) {
                failure = NTE_FAIL;
                return false;
            }
            sealed = entry.sealedPrivateKey;
            container.Replace(std::move(entry));
            return true;
        },
        error);
    // Runs whether or not the container was written.
    Scrub(pkcs8);
    // The pair just stored is the one this session signs with next; other handles
    // open it from the file.
    if (stored) {
        OpenedKeys().Forget(session.machine, session.uniqueName, pair.keySpec);
        KeepOpenedKey(session, pair.keySpec, std::move(sealed), pair.key);
    }
    return stored;
}

} // namespace lz::crypt

extern "C" {

// The low 16 bits of flags are options and the high 16 the key length: 0x08000001 asks for an
// exportable 2048-bit key. A null key pointer is allowed; the pair is then made and stored without
// a handle.
BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algId, DWORD flags, HCRYPTKEY* key)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Cleared before any check, so a failed call does not leave an old handle value behind.
        if (key) *key = 0;
        std::shared_ptr<ProviderSession> session = Providers().Find(provider);
        if (!session) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        const DWORD keySpec = SpecOfAlgorithm(algId);
        if (!keySpec) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
        // Catches the option bits outside kGenKeyFlags; the length bits are masked out first.
        if (flags & 0xFFFF & ~kGenKeyFlags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        DWORD bits = flags >> 16;
        // A length of 0 means that the caller left the choice open.
        if (bits == 0) bits = RSA_DEFAULT_KEY_BITS;
        if (bits < RSA_MIN_KEY_BITS || bits > RSA_MAX_KEY_BITS || bits % 8 != 0)
            return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        DWORD error = 0;
        // A token makes its own pair, so neither the key generation below nor StoreKeyPair is
        // involved.
        if (session->token) {
            std::optional<KeyPair> made = token::GenerateTokenKeyPair(*session->token, keySpec, bits, error);
            if (!made) return Failed<BOOL>(error, FALSE);
            if (!key) return TRUE;
            return HandOutKey(std::move(session), std::move(*made), key);
        }

        EvpPkeyPtr generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
        if (!generated) return Failed<BOOL>(NTE_FAIL, FALSE);
        KeyPair pair;
        pair.keySpec = keySpec;
        pair.bits = bits;
        pair.exportable = (flags & CRYPT_EXPORTABLE) != 0;
        pair.key = SharedKey(std::move(generated));
        // Stored before a handle is given out, so a handle never stands for a pair that was not
        // kept.
        if (!StoreKeyPair(*session, pair, error)) return Failed<BOOL>(error, FALSE);
        if (!key) return TRUE;
        return HandOutKey(std::move(session), std::move(pair), key);
    });
}

// The handle gets the pair as it is now; a pair stored later under the same key spec does not
// change it.
BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!key) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        *key = 0;
        std::shared_ptr<ProviderSession> session = Providers().Find(provider);
        if (!session) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return Failed<BOOL>(NTE_NO_KEY, FALSE);
        DWORD error = 0;
        std::optional<KeyPair> pair = LoadKeyPair(*session, keySpec, error);
        if (!pair) return Failed<BOOL>(error, FALSE);
        return HandOutKey(std::move(session), std::move(*pair), key);
    });
}

// Gives up the handle only; the pair stays in its container, token or session.
BOOL CryptDestroyKey(HCRYPTKEY key)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!Keys().Release(key)) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        return TRUE;
    });
}

// Attaches a certificate to the pair, both where the pair is stored and in this handle. The
// handle's copy is changed last, so a failed store leaves it as it was.
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::shared_ptr<KeyObject> object = Keys().Find(key);
        if (!object) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        if (param != KP_CERTIFICATE) return Failed<BOOL>(NTE_BAD_TYPE, FALSE);
        if (!data) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        // The call gives no size: the DER states its own length (up to 1 MiB), and
        // nothing is read past the element.
        DWORD headerError = 0;
        const auto header = ReadAsn1Header({data, std::size_t{1} << 20}, headerError);
        if (!header) return Failed<BOOL>(NTE_BAD_DATA, FALSE);
        // Covers header and content: a DER that starts 30 82 03 10 states 784 bytes of content,
        // which with 4 of header makes 788.
        const std::size_t size = header->ElementSize();
        const unsigned char* start = data;
        X509Ptr certificate(d2i_X509(nullptr, &start, static_cast<long>(size)));
        if (!certificate) return Failed<BOOL>(NTE_BAD_DATA, FALSE);
        // A certificate for some other key is refused here, before anything is stored.
        if (!SamePublicKey(object->pair.key.get(), certificate.get())) return Failed<BOOL>(NTE_BAD_PUBLIC_KEY, FALSE);

        std::vector<BYTE> der(data, data + size);
        ProviderSession& session = *object->session;
        DWORD error = 0;
        if (session.token) {
            if (!token::StoreTokenCertificate(*session.token, der, error)) return Failed<BOOL>(error, FALSE);
        } else if (session.verifyContext) {
            std::lock_guard guard(session.mutex);
            // Changed in the session's map as well, so that a later CryptGetUserKey returns the
            // certificate too.
            const auto found = session.ephemeral.find(object->pair.keySpec);
            if (found != session.ephemeral.end()) found->second.certificate = der;
        } else if (!UpdateContainer(
                       session,
                       [&](StoredContainer& container, const ProtectionKey&, DWORD& failure) {
                           StoredKeyPair* stored = container.Find(object->pair.keySpec);
                           // The error has to be set here, as UpdateContainer passes it on
                           // unchanged when the change returns false.
                           if (!stored) failure = NTE_NO_KEY;
                           // The sealed key is untouched, so opened keys remembered for it still
                           // match.
                           if (stored) stored->certificate = der;
                           return stored != nullptr;
                       },
                       error)) {
            return Failed<BOOL>(error, FALSE);
        }
        // Other handles to the same pair keep the copy they were given.
        object->pair.certificate = std::move(der);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

// Answers from the handle's own copy of the pair, without going back to the container.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::shared_ptr<KeyObject> object = Keys().Find(key);
        if (!object) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        if (!dataSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        const KeyPair& pair = object->pair;
        switch (param) {
        case KP_ALGID:
            // Elliptic curve keys share the two key specs with RSA, so the algorithm follows from
            // the key's type and its slot together.
            if (EVP_PKEY_get_base_id(pair.key.get()) == EVP_PKEY_EC)
                return HandOutNumber(pair.keySpec == AT_KEYEXCHANGE ? CALG_ECDH : CALG_ECDSA, data, dataSize);
            return HandOutNumber(pair.keySpec == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN, data, dataSize);
        case KP_KEYLEN:
        case KP_BLOCKLEN:
            return HandOutNumber(pair.bits, data, dataSize);
        case KP_PERMISSIONS:
            return HandOutNumber(kBasePermissions | (pair.exportable ? CRYPT_EXPORT : 0), data, dataSize);
        case KP_CERTIFICATE:
            // A pair without a certificate is normal, so this has an error of its own.
            if (pair.certificate.empty()) return Failed<BOOL>(NTE_NOT_FOUND, FALSE);
            return HandOut(pair.certificate.data(), pair.certificate.size(), data, dataSize);
        default:
            return Failed<BOOL>(NTE_BAD_TYPE, FALSE);
        }
    });
}

// Only the public half leaves, in the clear. So the exportable mark is not consulted, and an
// exchange key, which would encrypt the blob, is refused.
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* dataSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::shared_ptr<KeyObject> object = Keys().Find(key);
        if (!object) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        if (!dataSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (exchangeKey) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        if (blobType != PUBLICKEYBLOB) return Failed<BOOL>(NTE_BAD_TYPE, FALSE);
        // The blob has a layout for RSA keys only.
        if (EVP_PKEY_get_base_id(object->pair.key.get()) != EVP_PKEY_RSA) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
        const std::vector<BYTE> blob = PublicKeyBlob(object->pair);
        if (blob.empty()) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        return HandOut(blob.data(), blob.size(), data, dataSize);
    });
}

} // extern "C"

namespace lz {

std::string KeyContainerFolderPath(bool machine)
{
    return crypt::KeyContainerFolder::Path(machine);
}

// Lists what the container files state without opening a private key, so the protection key is not
// needed. An unavailable folder gives an empty list.
std::vector<KeyContainerSummary> KeyContainerSummaries(bool machine)
{
    std::vector<KeyContainerSummary> summaries;
    DWORD error = 0;
    std::optional<crypt::KeyContainerFolder> folder = crypt::KeyContainerFolder::Open(machine, false, error);
    if (!folder) return summaries;
    // One lock spans the listing and the loads, so the names still fit the files when they are
    // read.
    crypt::KeyContainerFolder::Lock lock(*folder, false);
    for (const std::string& uniqueName : folder->List()) {
        std::optional<StoredContainer> container = folder->Load(uniqueName, error);
        // One unreadable container is left out instead of ending the whole list.
        if (!container) continue;
        KeyContainerSummary summary;
        summary.name = Utf8ToUtf16(container->name);
        summary.uniqueName = uniqueName;
        for (const StoredKeyPair& pair : container->keyPairs)
            summary.keyPairs.push_back({pair.keySpec, pair.bits, pair.kind == KeyKind::EllipticCurve, pair.exportable,
                                        !pair.certificate.empty()});
        summaries.push_back(std::move(summary));
    }
    std::sort(summaries.begin(), summaries.end(),
              [](const KeyContainerSummary& a, const KeyContainerSummary& b) { return a.name < b.name; });
    return summaries;
}

// The caller gets a reference of its own, so the key outlives the handle. On failure exportable is
// left unset.
crypt::EvpPkeyPtr KeyPairOf(HCRYPTKEY key, bool* exportable)
{
    const std::shared_ptr<crypt::KeyObject> object = crypt::Keys().Find(key);
    if (!object) {
        SetLastError(NTE_BAD_KEY);
        return nullptr;
    }
    if (exportable) *exportable = object->pair.exportable;
    // The returned pointer will free one reference; without this one it would take the key
    // object's.
    EVP_PKEY_up_ref(object->pair.key.get());
    return crypt::EvpPkeyPtr(object->pair.key.get());
}

} // namespace lz
