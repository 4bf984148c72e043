// Reading a PKCS#12 file with OpenSSL, bounded: every iteration count is read and
// weighed before the derivation it asks for, and so are the numbers of bags and keys.
#include "platform/crypt/pkcs12/internal/pfx_contents.h"

#include "platform/base/bstr.h"
#include "platform/crypt/asn1/asn1_errors.h"
#include "platform/crypt/internal/legacy_provider.h"
#include "platform/crypt/pkcs12/pfx.h"
#include "platform/crypt/provider/provider_errors.h"

#include <cstdint>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace lz::crypt {
namespace {

// The cipher a password-based encryption algorithm uses, or NID_undef.
int CipherNid(const X509_ALGOR* algorithm)
{
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    // PBES2 names its cipher in the parameters; the older schemes imply it by their own
    // identifier.
    if (nid == NID_pbes2) {
        const Pbe2ParamPtr parameters(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        return parameters && parameters->encryption ? OBJ_obj2nid(parameters->encryption->algorithm) : NID_undef;
    }
    int cipherNid = NID_undef;
    int digestNid = NID_undef;
    // The outer table maps a scheme to its cipher, for example PKCS#12's SHA-1 with 40-bit RC2 to
    // RC2-40-CBC.
    if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipherNid, &digestNid, nullptr)) return NID_undef;
    return cipherNid;
}

// Tries the cipher by fetching it and letting it go again; a null context means OpenSSL's default
// one. A failed fetch leaves errors in the queue, which ReadPfx clears at its end.
bool CanFetch(OSSL_LIB_CTX* context, int cipherNid)
{
    const char* name = OBJ_nid2sn(cipherNid);
    EVP_CIPHER* cipher = name ? EVP_CIPHER_fetch(context, name, nullptr) : nullptr;
    // Accepts null. Afterwards the pointer is only compared, never followed.
    EVP_CIPHER_free(cipher);
    return cipher != nullptr;
}

// The library context that can decrypt with the algorithm: the default one (null)
// when it can, else the legacy one. False when neither can.
bool ContextFor(const X509_ALGOR* algorithm, OSSL_LIB_CTX*& context)
{
    const int cipherNid = CipherNid(algorithm);
    context = nullptr;
    if (cipherNid == NID_undef) return false;
    if (CanFetch(nullptr, cipherNid)) return true;
    // Asked for only when the default context lacks the cipher, so an AES file that the default
    // context can open never gets here.
    context = LegacyContext();
    return context && CanFetch(context, cipherNid);
}

// Returns 0 and sets count, or returns an error and leaves count alone. Zero and negative numbers
// are corrupt; numbers above the limit, or beyond 64 bits, are too large.
DWORD IterationCount(const ASN1_INTEGER* value, long& count)
{
    std::int64_t number = 0;
    // Only the MAC can arrive here without a value, as AlgorithmIterations refuses a missing count
    // before it calls.
    if (!value) {
        count = 1; // the DEFAULT of the MAC's iterations
        return 0;
    }
    if (!ASN1_INTEGER_get_int64(&number, value)) return CRYPT_E_ASN1_LARGE;
    if (number < 1) return CRYPT_E_ASN1_CORRUPT;
    // A count equal to the limit still passes.
    if (number > kMaxPfxIterations) return CRYPT_E_ASN1_LARGE;
    count = static_cast<long>(number);
    return 0;
}

// The iterations an encryption algorithm's key derivation asks for. Only PBKDF2
// (inside PBES2) and the PKCS#12 and PKCS#5 v1 schemes are read.
DWORD AlgorithmIterations(const X509_ALGOR* algorithm, long& count)
{
    if (!algorithm || !algorithm->algorithm) return CRYPT_E_ASN1_CORRUPT;
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    if (nid == NID_pbes2) {
        const Pbe2ParamPtr parameters(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (!parameters || !parameters->keyfunc || !parameters->encryption) return CRYPT_E_ASN1_CORRUPT;
        // Other derivations, such as scrypt, state their cost in other terms than an iteration
        // count, so they cannot be weighed here and are refused.
        if (OBJ_obj2nid(parameters->keyfunc->algorithm) != NID_id_pbkdf2) return NTE_BAD_ALGID;
        const Pbkdf2ParamPtr derivation(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), parameters->keyfunc->parameter)));
        if (!derivation || !derivation->iter) return CRYPT_E_ASN1_CORRUPT;
        return IterationCount(derivation->iter, count);
    }
    int cipherNid = NID_undef;
    int digestNid = NID_undef;
    if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipherNid, &digestNid, nullptr)) return NTE_BAD_ALGID;
    // The PKCS#12 and PKCS#5 v1 schemes share one parameter shape, a salt and an iteration count.
    const PbeParamPtr parameters(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
    if (!parameters || !parameters->iter) return CRYPT_E_ASN1_CORRUPT;
    return IterationCount(parameters->iter, count);
}

// A decrypted key waiting for its certificate. kept stays unset until the first certificate claims
// the key; later ones reuse the index, so the key is handed over once.
struct KeyEntry {
    EvpPkeyPtr key;
    std::vector<BYTE> localKeyId;
    std::optional<std::size_t> kept; // its index in PfxContents::keys
};

// Certificates are held back until all the bags are read, because a certificate may stand before
// its key in the file.
struct CertificateEntry {
    X509Ptr certificate;
    std::vector<BYTE> localKeyId;
    std::u16string friendlyName;
};

// Gathers the keys and certificates of one file and carries the limits across all its parts. The
// order of calls matters: ChargeCount and Charge for what is visible from outside, then ReadSafe
// for each part, then Match once. It borrows the password's bytes, so the string must outlive it.
class Reader {
public:
    // No password gives a null pointer and an empty one a valid pointer, both with length 0; the
    // pointer is what tells OpenSSL the two apart.
    Reader(const std::optional<std::string>& password, bool passwordProven)
        : password_(password ? password->c_str() : nullptr),
          passwordLength_(password ? static_cast<int>(password->size()) : 0), passwordProven_(passwordProven)
    {}

    // Weighs one key derivation against the limits.
    DWORD Charge(const X509_ALGOR* algorithm)
    {
        long count = 0;
        if (const DWORD error = AlgorithmIterations(algorithm, count)) return error;
        // Subtracting keeps the test from overflowing, because work_ never exceeds the limit. If
        // the limit were 1000 with 900 used, a count of 100 would pass and 101 would be refused.
        if (count > kMaxPfxWork - work_) return CRYPT_E_ASN1_LARGE;
        work_ += count;
        return 0;
    }
    // The same budget for a count that is already read and checked, which is how the MAC's
    // iterations come in.
    DWORD ChargeCount(long count)
    {
        if (count > kMaxPfxWork - work_) return CRYPT_E_ASN1_LARGE;
        work_ += count;
        return 0;
    }

    // Opens one part, decrypting it if needed, and sorts its bags. It relies on ReadPfx's first
    // pass, which let through only plain and encrypted parts, checked the nested pointers of the
    // encrypted ones and charged their derivations.
    DWORD ReadSafe(PKCS7* safe)
    {
        SafeBagsPtr bags;
        const int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data) {
            bags.reset(PKCS12_unpack_p7data(safe));
            if (!bags) return CRYPT_E_ASN1_CORRUPT;
            return ReadBags(bags.get(), 0);
        }
        // Followed without checks because ReadPfx has already refused a part with a null on this
        // path.
        const X509_ALGOR* algorithm = safe->d.encrypted->enc_data->algorithm;
        OSSL_LIB_CTX* context = nullptr;
        if (!ContextFor(algorithm, context)) return NTE_BAD_ALGID;
        // The argument 1 has OpenSSL wipe the decrypted bytes once they are parsed.
        bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(
            PKCS12_item_decrypt_d2i_ex(algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password_, passwordLength_,
                                       safe->d.encrypted->enc_data->enc_data, 1, context, nullptr)));
        // Failed decryption and decrypted bytes that do not parse both end up here as null.
        if (!bags) return DecryptionFailure();
        return ReadBags(bags.get(), 0);
    }

    // Links each certificate to its key: the key of the same local key id when its
    // public key matches, else the first key with the certificate's public key.
    void Match(PfxContents& contents)
    {
        contents.unreadableKeys = unreadableKeys_;
        for (CertificateEntry& entry : certificates_) {
            // Null when OpenSSL cannot read the public key. Both searches are then skipped and the
            // certificate is handed over without a key.
            EVP_PKEY* publicKey = X509_get0_pubkey(entry.certificate.get());
            std::optional<std::size_t> found;
            // An equal id alone is not enough: ids are free-form bytes in the file, and a wrong
            // one would tie the certificate to a foreign key. EVP_PKEY_eq can also return negative
            // values, hence the test for exactly 1.
            for (std::size_t i = 0; publicKey && i < keys_.size() && !found; ++i) {
                if (!entry.localKeyId.empty() && keys_[i].localKeyId == entry.localKeyId &&
                    EVP_PKEY_eq(publicKey, keys_[i].key.get()) == 1)
                    found = i;
            }
            for (std::size_t i = 0; publicKey && i < keys_.size() && !found; ++i) {
                if (EVP_PKEY_eq(publicKey, keys_[i].key.get()) == 1) found = i;
            }
            // Moves the entry's contents out, so Match can run only once per Reader.
            PfxCertificate certificate{std::move(entry.certificate), std::move(entry.friendlyName), std::nullopt};
            if (found) {
                KeyEntry& key = keys_[*found];
                // The first certificate to claim a key appends it and later ones reuse its index:
                // if two certificates match the same key and the list is empty, the first sets
                // kept to 0 and the second finds 0. A key that no certificate matches is never
                // added to contents.keys.
                if (!key.kept) {
                    key.kept = contents.keys.size();
                    // keys_ and contents.keys both own the key from here on. Without the extra
                    // reference it would be freed twice.
                    EVP_PKEY_up_ref(key.key.get());
                    contents.keys.emplace_back(key.key.get());
                }
                certificate.key = key.kept;
            }
            contents.certificates.push_back(std::move(certificate));
        }
    }

private:
    // The password opened the MAC, so bytes that do not decrypt are damaged; without
    // a MAC the password is the likelier fault.
    DWORD DecryptionFailure() const { return passwordProven_ ? CRYPT_E_ASN1_CORRUPT : ERROR_INVALID_PASSWORD; }

    // Gives an empty id when the attribute is missing or is not an octet string; Match then goes
    // by the public key alone.
    static std::vector<BYTE> LocalKeyId(const PKCS12_SAFEBAG* bag)
    {
        const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
        if (!attribute || attribute->type != V_ASN1_OCTET_STRING) return {};
        const ASN1_OCTET_STRING* id = attribute->value.octet_string;
        return std::vector<BYTE>(id->data, id->data + id->length);
    }

    // A null key is counted instead of failing the read, which leaves the decision to the caller:
    // the import refuses the file, the password check does not. Such keys do not use up
    // kMaxPfxKeys, but their bags still count against the bag limit.
    DWORD AddKey(EvpPkeyPtr key, const PKCS12_SAFEBAG* bag)
    {
        if (keys_.size() >= kMaxPfxKeys) return CRYPT_E_ASN1_LARGE;
        if (!key) {
            ++unreadableKeys_;
            return 0;
        }
        keys_.push_back(KeyEntry{std::move(key), LocalKeyId(bag), std::nullopt});
        return 0;
    }

    // Sorts bags into keys_ and certificates_, calling itself for nested contents. The counters
    // are members, so nested bags draw on the same limits as outer ones and nesting gains nothing.
    DWORD ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth)
    {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            // Counts before reading: bag number kMaxPfxBags is still read, the next one ends the
            // read.
            if (++bagCount_ > kMaxPfxBags) return CRYPT_E_ASN1_LARGE;
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag: {
                const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
                if (!info) return CRYPT_E_ASN1_CORRUPT;
                if (const DWORD error = AddKey(EvpPkeyPtr(EVP_PKCS82PKEY(info)), bag)) return error;
                break;
            }
            case NID_pkcs8ShroudedKeyBag: {
                const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
                if (!shrouded) return CRYPT_E_ASN1_CORRUPT;
                // AddKey checks this too, but only after the decryption; testing here saves
                // deriving for a key that would be refused anyway.
                if (keys_.size() >= kMaxPfxKeys) return CRYPT_E_ASN1_LARGE;
                const X509_ALGOR* algorithm = nullptr;
                X509_SIG_get0(shrouded, &algorithm, nullptr);
                // Shrouded keys show only once the part around them is open, so ReadPfx's first
                // pass could not count them. They are charged here, before PKCS8_decrypt_ex
                // derives anything.
                if (const DWORD error = Charge(algorithm)) return error;
                OSSL_LIB_CTX* context = nullptr;
                if (!ContextFor(algorithm, context)) return NTE_BAD_ALGID;
                const Pkcs8InfoPtr info(PKCS8_decrypt_ex(shrouded, password_, passwordLength_, context, nullptr));
                if (!info) return DecryptionFailure();
                if (const DWORD error = AddKey(EvpPkeyPtr(EVP_PKCS82PKEY(info.get())), bag)) return error;
                break;
            }
            case NID_certBag: {
                // Other kinds of certificate are passed over without failing the file.
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
                X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
                if (!certificate) return CRYPT_E_ASN1_CORRUPT;
                CertificateEntry entry{std::move(certificate), LocalKeyId(bag), {}};
                // The cast is there because OpenSSL's getter takes a non-const bag. It returns a
                // newly allocated string, which OpenSslText takes over.
                if (const OpenSslText name(PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))); name)
                    entry.friendlyName = Utf8ToUtf16(name.get());
                certificates_.push_back(std::move(entry));
                break;
            }
            case NID_safeContentsBag:
                // Nesting is allowed but rare; deep nesting is only a way to recurse.
                if (depth >= 2) return CRYPT_E_ASN1_LARGE;
                // The outermost bags have depth 0, so contents nested once or twice are read and a
                // third level is refused.
                if (const DWORD error = ReadBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) return error;
                break;
            default:
                break; // CRLs and secrets are not kept
            }
        }
        return 0;
    }

    // Borrowed from the string given to the constructor, not copied.
    const char* password_;
    int passwordLength_;
    bool passwordProven_;
    // The sum of the iterations charged so far, from 0 up to kMaxPfxWork.
    long work_ = 0;
    std::size_t bagCount_ = 0;
    std::size_t unreadableKeys_ = 0;
    std::vector<KeyEntry> keys_;
    std::vector<CertificateEntry> certificates_;
};

// OpenSSL's error queue is left empty whatever the outcome.
struct ErrorQueueClear {
    ~ErrorQueueClear() { ERR_clear_error(); }
};

} // namespace

// Works in a fixed order: decode, weigh the derivations visible from outside, check the MAC, open
// the parts, match keys to certificates. Returns 0 or an error code. contents is emptied at the
// start and filled only by the last step, so after a failure it holds nothing from the file.
DWORD ReadPfx(std::span<const BYTE> bytes, const std::optional<std::string>& password, PfxContents& contents)
{
    // Declared first and so destroyed last, after the OpenSSL objects below; the error looked at
    // after a failed MAC check is still in the queue by then.
    const ErrorQueueClear clearAfter;
    contents = PfxContents{};
    // The decoder takes the length as a long, which is 32 bits wide on some platforms.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return CRYPT_E_ASN1_LARGE;
    const unsigned char* cursor = bytes.data();
    const Pkcs12Ptr file(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (!file) return DecodeError(bytes);

    // Everything that says how much work the file asks for is read first.
    long macIterations = 0;
    const bool hasMac = PKCS12_mac_present(file.get()) == 1;
    // A file without a MAC is allowed. A wrong password then shows only when something fails to
    // decrypt.
    if (hasMac) {
        const ASN1_OCTET_STRING* mac = nullptr;
        const X509_ALGOR* macAlgorithm = nullptr;
        const ASN1_OCTET_STRING* salt = nullptr;
        const ASN1_INTEGER* iterations = nullptr;
        // The pointers belong to file and must not be freed.
        PKCS12_get0_mac(&mac, &macAlgorithm, &salt, &iterations, file.get());
        if (const DWORD error = IterationCount(iterations, macIterations)) return error;
    }
    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(file.get()));
    if (!safes) return CRYPT_E_ASN1_CORRUPT;
    // Passing hasMac as proof of the password holds because a failed MAC check returns before the
    // reader opens a part.
    Reader reader(password, hasMac);
    // The MAC's own derivation draws on the same budget; without a MAC this adds 0.
    if (const DWORD error = reader.ChargeCount(macIterations)) return error;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int nid = OBJ_obj2nid(safe->type);
        // Plain parts need no derivation. Shrouded keys inside them are charged when their bag is
        // reached.
        if (nid == NID_pkcs7_data) continue;
        if (nid != NID_pkcs7_encrypted) return NTE_BAD_ALGID; // public-key protected parts are not read
        // ReadSafe follows these pointers unchecked later on.
        if (!safe->d.encrypted || !safe->d.encrypted->enc_data || !safe->d.encrypted->enc_data->enc_data)
            return CRYPT_E_ASN1_CORRUPT;
        if (const DWORD error = reader.Charge(safe->d.encrypted->enc_data->algorithm)) return error;
    }

    // This runs the MAC's derivation, so it has to come after the charges above.
    if (hasMac && PKCS12_verify_mac(file.get(), password ? password->c_str() : nullptr,
                                    password ? static_cast<int>(password->size()) : 0) != 1) {
        const unsigned long failure = ERR_peek_last_error();
        // A MAC made with a digest OpenSSL does not know says nothing of the password.
        if (ERR_GET_LIB(failure) == ERR_LIB_PKCS12 && ERR_GET_REASON(failure) == PKCS12_R_UNKNOWN_DIGEST_ALGORITHM)
            return NTE_BAD_ALGID;
        return ERROR_INVALID_PASSWORD;
    }
    // The second pass does the real decryption, and the first part that fails ends the read.
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        if (const DWORD error = reader.ReadSafe(sk_PKCS7_value(safes.get(), i))) return error;
    }
    reader.Match(contents);
    return 0;
}

} // namespace lz::crypt
