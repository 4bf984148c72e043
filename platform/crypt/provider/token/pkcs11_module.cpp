// Loading p11-kit's modules, finding the tokens in their slots and reading the
// objects on them.
#include "platform/crypt/provider/token/pkcs11_module.h"

#include "platform/base/bstr.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/provider_errors.h"
#include "platform/crypt/provider/token/module_files.h"
#include "platform/crypt/provider/token/token.h"

#include <p11-kit/p11-kit.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace lz::crypt::token {

// PKCS#11 text fields have a fixed width, are padded with blanks and carry no terminator, so the
// size must come from the caller. "AB" in a field of 16 gives "AB"; blanks inside the text stay.
std::string FieldText(const unsigned char* field, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(field), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// Two digits per byte, high half first, so leading zeros are kept: the bytes 0x01 0xFF give
// "01ff", and no bytes give an empty text.
std::string HexOf(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (BYTE byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Tells the results after which a session is no longer usable. FindObjects makes the token forget
// its session on them, and ErrorOf reports them all as a removed card.
bool TokenGone(CK_RV rv)
{
    switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SLOT_ID_INVALID:
    case CKR_DEVICE_ERROR:
        return true;
    default:
        return false;
    }
}

// Results not listed become NTE_FAIL, which Token::Session relies on to tell a failure with a
// known reason from one without.
DWORD ErrorOf(CK_RV rv)
{
    if (TokenGone(rv)) return SCARD_W_REMOVED_CARD;
    switch (rv) {
    case CKR_OK:
        return ERROR_SUCCESS;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        return SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
        return SCARD_W_CHV_BLOCKED;
    case CKR_FUNCTION_CANCELED:
        return SCARD_W_CANCELLED_BY_USER;
    case CKR_HOST_MEMORY:
    case CKR_DEVICE_MEMORY:
        return NTE_NO_MEMORY;
    case CKR_TOKEN_WRITE_PROTECTED:
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
        return NTE_PERM;
    case CKR_MECHANISM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
        return NTE_BAD_ALGID;
    case CKR_DATA_INVALID:
    case CKR_DATA_LEN_RANGE:
    case CKR_ENCRYPTED_DATA_INVALID:
    case CKR_ENCRYPTED_DATA_LEN_RANGE:
        return NTE_BAD_DATA;
    case CKR_KEY_HANDLE_INVALID:
    case CKR_OBJECT_HANDLE_INVALID:
        return NTE_BAD_KEY;
    default:
        return NTE_FAIL;
    }
}

namespace {

struct LoadedModules {
    std::vector<Module> keys;
    std::vector<Module> trust;
};

const LoadedModules& Loaded()
{
    // Loaded once and kept to the end of the process: keys handed out may be
    // used from static destructors, and modules are not made to be loaded twice.
    static const LoadedModules modules = [] {
        LoadedModules loaded;
        // A null list, when loading fails, is skipped by the loop. Both lists then stay empty for
        // the rest of the process, as this runs once.
        CK_FUNCTION_LIST** list = p11_kit_modules_load_and_initialize(0);
        for (CK_FUNCTION_LIST** entry = list; entry && *entry; ++entry) {
            char* trust = p11_kit_config_option(*entry, "trust-policy");
            // Compared before the text is freed. A missing option counts as a module for keys.
            const bool anchors = trust && std::strcmp(trust, "yes") == 0;
            std::free(trust);
            Module module;
            module.functions = *entry;
            if (char* name = p11_kit_module_get_name(*entry)) {
                module.name = name;
                std::free(name);
            }
            (anchors ? loaded.trust : loaded.keys).push_back(std::move(module));
        }
        // The list itself goes; the modules stay initialised.
        std::free(list);
        return loaded;
    }();
    return modules;
}

} // namespace

const std::vector<Module>& Modules()
{
    return Loaded().keys;
}

const std::vector<Module>& TrustModules()
{
    return Loaded().trust;
}

const std::vector<Module>& ModulesWithTokens()
{
    // Once loaded the modules stay; until then every read asks again, so a token
    // plugged in or made later is seen at the next one.
    static std::atomic<bool> loaded = false;
    static const std::vector<Module> none;
    // After the first load the module files are not consulted again, even if the tokens have gone
    // since; the modules themselves then tell what is present.
    if (loaded) return Modules();
    const std::vector<ModuleFile> files = RegisteredModuleFiles();
    // No files found means nothing is known, so the modules are loaded to find out. Trust modules
    // do not count, as they are no source of keys: a process with nothing but these loads none.
    const bool mayHaveTokens =
        files.empty() || std::any_of(files.begin(), files.end(), [](const ModuleFile& file) {
            return !file.trust && TokensMayBePresent(file);
        });
    if (!mayHaveTokens) return none;
    loaded = true;
    return Modules();
}

Token::Token(const Module& module, CK_SLOT_ID slot, const CK_TOKEN_INFO& info)
    : module_(module), slot_(slot), serial_(FieldText(info.serialNumber, sizeof info.serialNumber)),
      label_(FieldText(info.label, sizeof info.label)), flags_(info.flags)
{
}

Token::~Token()
{
    if (session_) module_.functions->C_CloseSession(session_);
}

// Opens the session on first use and returns the same one until Lost clears it. On failure the
// result is 0 and the error is set; on success the error is not touched.
CK_SESSION_HANDLE Token::Session(DWORD& error)
{
    if (session_) return session_;
    CK_RV rv = functions()->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_);
    // A write-protected token refuses a read-write session, but its keys and certificates can
    // still be read through a read-only one.
    if (rv == CKR_TOKEN_WRITE_PROTECTED)
        rv = functions()->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &session_);
    if (rv != CKR_OK) {
        // Cleared so that the next call tries to open again and the destructor has nothing to
        // close.
        session_ = 0;
        // An open that fails without a known reason is reported as no card; known reasons, such as
        // lack of memory, keep their own error.
        error = ErrorOf(rv) == NTE_FAIL ? SCARD_E_NO_SMARTCARD : ErrorOf(rv);
        return 0;
    }
    return session_;
}

// Another token may have been put in the same slot, so the serial number is compared too. Success
// also refreshes the flags, which can change during use, such as those about PIN attempts; failure
// drops the session.
bool Token::Present()
{
    CK_TOKEN_INFO info{};
    const CK_RV rv = functions()->C_GetTokenInfo(slot_, &info);
    if (rv == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) &&
        FieldText(info.serialNumber, sizeof info.serialNumber) == serial_) {
        flags_ = info.flags;
        return true;
    }
    Lost();
    return false;
}

void Token::Lost()
{
    // The module has dropped the session with the token; closing it again would
    // only fail.
    session_ = 0;
}

// Returns the same Token object as before for a token that stayed in its slot, so its open session
// lives on between calls. The lock covers the whole scan, because the known tokens are shared by
// all callers.
std::vector<std::shared_ptr<Token>> PresentTokens()
{
    static std::mutex mutex;
    // Never destroyed: at exit the modules are finalised before static objects go,
    // and a session closed then would call into a finished module.
    using Known = std::map<std::tuple<CK_FUNCTION_LIST*, CK_SLOT_ID, std::string>, std::shared_ptr<Token>>;
    static Known& known = *new Known;
    std::vector<std::shared_ptr<Token>> present;
    std::lock_guard guard(mutex);
    // Collects the tokens seen in this scan and then replaces the known ones. A token that was
    // removed drops out here, but its object lives on while a caller still holds it.
    Known still;
    for (const Module& module : ModulesWithTokens()) {
        CK_ULONG count = 0;
        // The first call asks for the count alone, of slots with a token in them; the second fills
        // the list.
        if (module.functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (module.functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
        // The second call may report fewer slots than the first if a token was pulled out in
        // between.
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            if (module.functions->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
            if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;
            // The serial number is part of the key, so a different card in the same slot gets an
            // object of its own instead of the old one's session.
            auto key = std::make_tuple(module.functions, slot, FieldText(info.serialNumber, sizeof info.serialNumber));
            auto found = known.find(key);
            std::shared_ptr<Token> token =
                found != known.end() ? found->second : std::make_shared<Token>(module, slot, info);
            still[key] = token;
            present.push_back(std::move(token));
        }
    }
    known = std::move(still);
    return present;
}

// The template holds pointers to the caller's values, which must live until this returns. A failed
// start gives an empty list, the same as no match.
std::vector<CK_OBJECT_HANDLE> FindObjects(Token& token, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> templ)
{
    std::vector<CK_OBJECT_HANDLE> objects;
    CK_FUNCTION_LIST* f = token.functions();
    CK_RV rv = f->C_FindObjectsInit(session, templ.data(), templ.size());
    if (rv != CKR_OK) {
        if (TokenGone(rv)) token.Lost();
        return objects;
    }
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG found = 0;
    // Reads in batches until one comes back empty: 150 objects can arrive as 64, 64 and 22, and
    // then 0 ends the loop.
    while (f->C_FindObjects(session, batch, 64, &found) == CKR_OK && found > 0)
        objects.insert(objects.end(), batch, batch + found);
    // A session can have one search active at a time; without this the next C_FindObjectsInit on
    // it would fail.
    f->C_FindObjectsFinal(session);
    return objects;
}

// Asks for the length first, then for the value. No value means the attribute is missing or may
// not be read, while an attribute of length 0 gives empty bytes.
std::optional<Bytes> Attribute(Token& token, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (token.functions()->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return std::nullopt;
    Bytes value(attribute.ulValueLen);
    attribute.pValue = value.data();
    if (token.functions()->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return std::nullopt;
    // The second call sets the length actually written, which may be less than the length
    // announced.
    value.resize(attribute.ulValueLen);
    return value;
}

// The size of a CK_ULONG is known, so one call is enough.
std::optional<CK_ULONG> UlongAttribute(Token& token, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                       CK_ATTRIBUTE_TYPE type)
{
    CK_ULONG value = 0;
    CK_ATTRIBUTE attribute{type, &value, sizeof value};
    if (token.functions()->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return std::nullopt;
    return value;
}

namespace {

std::string TextOf(const std::optional<Bytes>& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The RSA public key of a certificate, for a key pair whose public key object is
// not on the token.
void PublicKeyOfCertificate(TokenObjectSet& set)
{
    // d2i_X509 moves the pointer it is given, hence a copy of it. Data that does not parse gives a
    // null certificate and leaves the set unchanged.
    const unsigned char* p = set.certificate.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(set.certificate.size())));
    // Borrowed from the certificate, so it is not freed here and must not be used after the
    // certificate is gone.
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return;
    // Starting from null makes OpenSSL allocate the numbers, which this function then frees. It
    // also makes the frees below harmless if a read fails.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e)) {
        set.modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, set.modulus.data());
        set.exponent.resize(static_cast<std::size_t>(BN_num_bytes(e)));
        BN_bn2bin(e, set.exponent.data());
    }
    BN_free(n);
    BN_free(e);
}

} // namespace

// Joins keys and certificates that share a CKA_ID into one set. The order matters: private keys
// come first so that their label wins, and certificates last so that they fill in just what the
// public keys left open.
std::vector<TokenObjectSet> ObjectSets(Token& token, CK_SESSION_HANDLE session)
{
    std::map<Bytes, TokenObjectSet> sets;
    auto setOf = [&](CK_OBJECT_HANDLE object) -> TokenObjectSet& {
        // Objects without an ID all fall into the one set with the empty ID.
        Bytes id = Attribute(token, session, object, CKA_ID).value_or(Bytes{});
        TokenObjectSet& set = sets[id];
        set.id = std::move(id);
        return set;
    };
    for (CK_OBJECT_CLASS objectClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        CK_ATTRIBUTE byClass{CKA_CLASS, &objectClass, sizeof objectClass};
        for (CK_OBJECT_HANDLE object : FindObjects(token, session, {byClass})) {
            TokenObjectSet& set = setOf(object);
            if (set.label.empty()) set.label = TextOf(Attribute(token, session, object, CKA_LABEL));
            // A key that does not tell its type is taken for RSA.
            set.keyType = UlongAttribute(token, session, object, CKA_KEY_TYPE).value_or(CKK_RSA);
            if (objectClass == CKO_PRIVATE_KEY) {
                set.hasPrivateKey = true;
            } else {
                set.hasPublicKey = true;
                // Stays empty when the attribute cannot be read, as for a key that is not RSA; a
                // certificate of the same ID may then supply both numbers.
                set.modulus = Attribute(token, session, object, CKA_MODULUS).value_or(Bytes{});
                set.exponent = Attribute(token, session, object, CKA_PUBLIC_EXPONENT).value_or(Bytes{});
            }
        }
    }
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    for (CK_OBJECT_HANDLE object : FindObjects(token, session,
                                               {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                                {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}})) {
        TokenObjectSet& set = setOf(object);
        // The first certificate with a value wins for its ID. One without a value is passed over
        // before the flag is set, so a later one can still take the place.
        if (set.hasCertificate) continue;
        std::optional<Bytes> value = Attribute(token, session, object, CKA_VALUE);
        if (!value || value->empty()) continue;
        set.hasCertificate = true;
        set.certificate = std::move(*value);
        set.certificateLabel = TextOf(Attribute(token, session, object, CKA_LABEL));
        if (set.modulus.empty()) PublicKeyOfCertificate(set);
    }
    // The map sorts by ID, so the result does not depend on the order in which the token lists its
    // objects.
    std::vector<TokenObjectSet> ordered;
    ordered.reserve(sets.size());
    for (auto& [id, set] : sets)
        ordered.push_back(std::move(set));
    return ordered;
}

// Built from the serial number and the ID, not from labels, so relabelling a key keeps its name:
// serial "12AB" with the ID bytes 0x01 0xFF gives "token:12AB:01ff".
std::u16string ContainerNameOf(const Token& token, const Bytes& id)
{
    return Utf8ToUtf16("token:" + token.serial() + ":" + HexOf(id));
}

} // namespace lz::crypt::token
