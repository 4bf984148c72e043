// The token provider's containers: finding one by its stable name or by the label
// it was made with, making a key pair on the token, and writing a certificate
// beside it.
#include "platform/crypt/provider/token/token_provider.h"

#include "platform/base/bstr.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider_errors.h"
#include "platform/crypt/provider/token/token.h"

#include <openssl/rand.h>
#include <openssl/x509.h>

namespace lz::crypt::token {

namespace {

// The token and object set a name stands for, tokens in p11-kit's order.
struct Found {
    // Shared ownership keeps the token alive for the caller after FindContainer has let go of its
    // mutex.
    std::shared_ptr<Token> token;
    TokenObjectSet set;
};

// Walks the present tokens and returns the first match. On one token a stable name beats a label,
// but a label match on an earlier token beats a stable name on a later one. The token's mutex is
// released on return, so a caller must lock it again before using the token. The error means
// something only when nothing is returned.
std::optional<Found> FindContainer(const std::u16string& name, DWORD& error)
{
    const std::vector<std::shared_ptr<Token>> tokens = PresentTokens();
    const std::string label = Utf16ToUtf8(name);
    bool serialSeen = false;
    for (const std::shared_ptr<Token>& token : tokens) {
        std::lock_guard guard(token->mutex);
        const CK_SESSION_HANDLE session = token->Session(error);
        // A token that gives no session is passed over, so one bad card does not hide the
        // containers on the others.
        if (!session) continue;
        // The closing colon is part of the test: without it serial 12 would also claim a name that
        // begins token:123:.
        if (label.rfind("token:" + token->serial() + ":", 0) == 0) serialSeen = true;
        std::vector<TokenObjectSet> sets = ObjectSets(*token, session);
        // A stable name reaches a set that holds nothing but a certificate, so
        // DeleteTokenContainer can remove such a leftover too.
        for (TokenObjectSet& set : sets)
            if ((set.hasPublicKey || set.hasPrivateKey || set.hasCertificate) && ContainerNameOf(*token, set.id) == name)
                return Found{token, std::move(set)};
        // Labels are tried once no stable name on this token fits, and they need a key. The check
        // for an empty label stops an empty name from matching a key pair that has no label.
        for (TokenObjectSet& set : sets)
            if ((set.hasPublicKey || set.hasPrivateKey) && !label.empty() && set.label == label)
                return Found{token, std::move(set)};
    }
    // A stable name whose token is not there: the card was taken out.
    const bool stableName = label.rfind("token:", 0) == 0;
    // With serial 42 absent, a name starting token:42: gives SCARD_E_NO_SMARTCARD; with that token
    // readable but no such set on it, NTE_BAD_KEYSET. A plain label gives NTE_BAD_KEYSET as long
    // as some token is present.
    error = tokens.empty() || (stableName && !serialSeen) ? SCARD_E_NO_SMARTCARD : NTE_BAD_KEYSET;
    return std::nullopt;
}

// Removes the objects that carry this CKA_ID. The caller holds the token's mutex and has logged
// in, since private objects are hidden from a session that has not. Finding nothing to remove
// counts as success.
bool Destroy(Token& token, CK_SESSION_HANDLE session, const Bytes& id, DWORD& error)
{
    // The private key goes last, so a failure on the certificate or public key returns with the
    // private key still on the token.
    for (CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        // PKCS#11 attributes take a non-const pointer even in a search template, which is why the
        // cast is there; the search just reads the id.
        for (CK_OBJECT_HANDLE object :
             FindObjects(token, session,
                         {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_ID, const_cast<BYTE*>(id.data()), id.size()}})) {
            const CK_RV rv = token.functions()->C_DestroyObject(session, object);
            if (rv != CKR_OK) {
                error = ErrorOf(rv);
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool IsTokenProvider(const ProviderEntry& provider)
{
    return provider.name == LZ_TOKEN_PROV_W;
}

std::shared_ptr<TokenContainer> AcquireTokenContainer(const std::u16string& name, DWORD flags, DWORD& error)
{
    auto container = std::make_shared<TokenContainer>();
    container->silent = (flags & CRYPT_SILENT) != 0;
    // Opening needs no PIN. The container takes the id and label found on the token, so its label
    // may differ from the name it was opened by.
    if (!(flags & CRYPT_NEWKEYSET)) {
        std::optional<Found> found = FindContainer(name, error);
        if (!found) return nullptr;
        container->token = std::move(found->token);
        container->id = std::move(found->set.id);
        container->label = std::move(found->set.label);
        return container;
    }
    // Not finding the name is the good case here, so its error goes into a throwaway and the
    // caller's stays untouched. A label already in use on a readable token counts as taken as
    // well.
    DWORD lookup = 0;
    if (FindContainer(name, lookup)) {
        error = NTE_EXISTS;
        return nullptr;
    }
    // A new pair goes on the first token that can take it, or on the token a
    // stable name names.
    const std::string label = Utf16ToUtf8(name);
    for (const std::shared_ptr<Token>& token : PresentTokens()) {
        const bool named = label.rfind("token:" + token->serial() + ":", 0) == 0;
        // A name with the token: prefix is bound to the serial in it, so the pair is never put on
        // some other token.
        if (label.rfind("token:", 0) == 0 && !named) continue;
        if (token->flags() & CKF_WRITE_PROTECTED) continue;
        // Nothing is written to the token yet: the id stays empty until GenerateTokenKeyPair fills
        // it, and the label waits here for the new objects.
        container->token = token;
        container->label = label;
        return container;
    }
    error = SCARD_E_NO_SMARTCARD;
    return nullptr;
}

bool DeleteTokenContainer(const std::u16string& name, DWORD& error)
{
    std::optional<Found> found = FindContainer(name, error);
    if (!found) return false;
    Token& token = *found->token;
    std::lock_guard guard(token.mutex);
    // No silent flag reaches this function, so the login is made as not silent.
    if (!token.Login(false, error)) return false;
    const CK_SESSION_HANDLE session = token.Session(error);
    return session && Destroy(token, session, found->set.id, error);
}

// Builds the key object on first use and keeps it in the container; later calls share it. Locks go
// container first, then token, the same order as in GenerateTokenKeyPair, and must stay so to
// avoid a deadlock.
std::optional<KeyPair> LoadTokenKeyPair(TokenContainer& container, DWORD keySpec, DWORD& error)
{
    std::lock_guard keyGuard(container.mutex);
    Token& token = *container.token;
    {
        std::lock_guard guard(token.mutex);
        // With the key already made, the token's own failure tells of its removal
        // at the next private operation; asking the slot every time would double
        // the cost of a signature's two calls.
        if (!container.key && !token.Present()) {
            error = SCARD_W_REMOVED_CARD;
            return std::nullopt;
        }
        if (!container.key) {
            // The container came from CRYPT_NEWKEYSET and no pair has been generated in it.
            if (container.id.empty()) {
                error = NTE_NO_KEY;
                return std::nullopt;
            }
            // There is no login here: the modulus and exponent are enough to build the key object.
            const CK_SESSION_HANDLE session = token.Session(error);
            if (!session) return std::nullopt;
            for (TokenObjectSet& set : ObjectSets(token, session)) {
                if (set.id != container.id) continue;
                // An RSA key object cannot be made for another key type, nor without a modulus to
                // serve as its public half.
                if (set.keyType != CKK_RSA || set.modulus.empty()) {
                    error = NTE_BAD_KEY;
                    return std::nullopt;
                }
                EvpPkeyPtr key = TokenKey(container.token, set.id, set.modulus, set.exponent, container.silent);
                if (!key) {
                    error = NTE_FAIL;
                    return std::nullopt;
                }
                container.key = SharedKey(std::move(key));
            }
            if (!container.key) {
                error = NTE_BAD_KEYSET; // its objects have gone
                return std::nullopt;
            }
        }
    }
    // The pair shares ownership of the key, so it stays valid after the container is gone. The
    // caller's keySpec is handed back as given, as the container has one pair for both specs.
    KeyPair pair;
    pair.keySpec = keySpec;
    pair.bits = static_cast<DWORD>(EVP_PKEY_get_bits(container.key.get()));
    pair.exportable = false;
    pair.key = container.key;
    return pair;
}

std::optional<KeyPair> GenerateTokenKeyPair(TokenContainer& container, DWORD keySpec, DWORD bits, DWORD& error)
{
    {
        std::lock_guard keyGuard(container.mutex);
        if (!container.id.empty()) {
            // A token container holds one pair, and a key on a token is not thrown away.
            error = NTE_EXISTS;
            return std::nullopt;
        }
        Token& token = *container.token;
        std::lock_guard guard(token.mutex);
        // Creating a private object on the token needs a logged-in user, so this comes before the
        // templates are used.
        if (!token.Login(container.silent, error)) return std::nullopt;
        const CK_SESSION_HANDLE session = token.Session(error);
        if (!session) return std::nullopt;
        // This random CKA_ID is what ties the two halves together, and later the certificate; it
        // also becomes part of how the container is found again.
        Bytes id(16);
        if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
            error = NTE_FAIL;
            return std::nullopt;
        }
        CK_BBOOL yes = CK_TRUE;
        CK_BBOOL no = CK_FALSE;
        // AT_KEYEXCHANGE adds encryption and decryption to the pair; with another spec it can just
        // sign and verify.
        CK_BBOOL exchange = keySpec == AT_KEYEXCHANGE ? CK_TRUE : CK_FALSE;
        // CKA_MODULUS_BITS must be a CK_ULONG, whose size may differ from a DWORD's, so the value
        // is widened first.
        CK_ULONG modulusBits = bits;
        // Big-endian 01 00 01 is 65537.
        CK_BYTE publicExponent[] = {0x01, 0x00, 0x01};
        std::string label = container.label;
        // The templates hold pointers to the locals above, which must therefore live until
        // C_GenerateKeyPair returns. CKA_PRIVATE is off so that the public half can be read
        // without the PIN, as LoadTokenKeyPair does.
        CK_ATTRIBUTE publicTemplate[] = {
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &no, sizeof no},
            {CKA_VERIFY, &yes, sizeof yes},
            {CKA_ENCRYPT, &exchange, sizeof exchange},
            {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
            {CKA_PUBLIC_EXPONENT, publicExponent, sizeof publicExponent},
            {CKA_ID, id.data(), id.size()},
            {CKA_LABEL, label.data(), label.size()},
        };
        // Sensitive and not extractable together keep the private value from being read or wrapped
        // off the token; the pair is reported as not exportable to match.
        CK_ATTRIBUTE privateTemplate[] = {
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_PRIVATE, &yes, sizeof yes},
            {CKA_SENSITIVE, &yes, sizeof yes},
            {CKA_EXTRACTABLE, &no, sizeof no},
            {CKA_SIGN, &yes, sizeof yes},
            {CKA_DECRYPT, &exchange, sizeof exchange},
            {CKA_ID, id.data(), id.size()},
            {CKA_LABEL, label.data(), label.size()},
        };
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicKey = 0;
        CK_OBJECT_HANDLE privateKey = 0;
        const CK_RV rv = token.functions()->C_GenerateKeyPair(session, &mechanism, publicTemplate,
                                                              std::size(publicTemplate), privateTemplate,
                                                              std::size(privateTemplate), &publicKey, &privateKey);
        if (rv != CKR_OK) {
            if (TokenGone(rv)) token.Lost();
            // CryptGenKey callers pass the key size in the upper half of the flags, so a size the
            // token refuses is reported as bad flags.
            error = rv == CKR_KEY_SIZE_RANGE || rv == CKR_ATTRIBUTE_VALUE_INVALID ? NTE_BAD_FLAGS : ErrorOf(rv);
            return std::nullopt;
        }
        // The id is set after success alone, so a failed attempt leaves the container empty and it
        // can be tried again.
        container.id = std::move(id);
    }
    // Both locks were dropped with the block above: LoadTokenKeyPair takes the container's mutex
    // itself, and a std::mutex locked twice by one thread would hang.
    return LoadTokenKeyPair(container, keySpec, error);
}

bool StoreTokenCertificate(TokenContainer& container, const Bytes& der, DWORD& error)
{
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!certificate) {
        error = NTE_BAD_DATA;
        return false;
    }
    // With a null output pointer the i2d functions allocate the buffer, which is copied and then
    // freed here. A failed encoding gives empty bytes.
    auto encoded = [](auto* object, auto encode) {
        unsigned char* out = nullptr;
        const int length = encode(object, &out);
        Bytes bytes;
        if (length > 0) bytes.assign(out, out + length);
        OPENSSL_free(out);
        return bytes;
    };
    Bytes subject = encoded(X509_get_subject_name(certificate.get()), i2d_X509_NAME);
    Bytes issuer = encoded(X509_get_issuer_name(certificate.get()), i2d_X509_NAME);
    // PKCS#11 wants the serial number as a whole DER INTEGER, so serial 5 is stored as 02 01 05,
    // not as a bare 05.
    Bytes serial = encoded(X509_get0_serialNumber(certificate.get()), i2d_ASN1_INTEGER);

    Token& token = *container.token;
    std::lock_guard guard(token.mutex);
    if (!token.Login(container.silent, error)) return false;
    const CK_SESSION_HANDLE session = token.Session(error);
    if (!session) return false;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    // A copy, because der is const and the attributes need a writable pointer.
    Bytes value = der;
    // The same certificate twice is kept once.
    if (!FindObjects(token, session,
                     {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                      {CKA_ID, container.id.data(), container.id.size()},
                      {CKA_VALUE, value.data(), value.size()}})
             .empty())
        return true;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    std::string label = container.label;
    // Sharing the key pair's CKA_ID is what puts the certificate beside it. It is not private, so
    // it can be read before any login.
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_ID, container.id.data(), container.id.size()},
        {CKA_LABEL, label.data(), label.size()},
        {CKA_SUBJECT, subject.data(), subject.size()},
        {CKA_ISSUER, issuer.data(), issuer.size()},
        {CKA_SERIAL_NUMBER, serial.data(), serial.size()},
        {CKA_VALUE, value.data(), value.size()},
    };
    CK_OBJECT_HANDLE object = 0;
    const CK_RV rv = token.functions()->C_CreateObject(session, templ, std::size(templ), &object);
    if (rv != CKR_OK) {
        if (TokenGone(rv)) token.Lost();
        error = ErrorOf(rv);
        return false;
    }
    return true;
}

std::vector<std::string> TokenContainerNames()
{
    std::vector<std::string> names;
    for (const std::shared_ptr<Token>& token : PresentTokens()) {
        std::lock_guard guard(token->mutex);
        DWORD error = 0;
        const CK_SESSION_HANDLE session = token->Session(error);
        if (!session) continue;
        // Certificates without a key and pairs that are not RSA are left out of the list, though
        // FindContainer can still open them by stable name.
        for (const TokenObjectSet& set : ObjectSets(*token, session))
            if ((set.hasPublicKey || set.hasPrivateKey) && set.keyType == CKK_RSA)
                names.push_back(Utf16ToUtf8(ContainerNameOf(*token, set.id)));
    }
    return names;
}

} // namespace lz::crypt::token
