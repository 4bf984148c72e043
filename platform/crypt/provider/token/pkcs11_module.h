// The PKCS#11 modules of p11-kit, loaded once per process, and the tokens in their
// slots. Every call into a token goes through its Token object, one at a time.
#pragma once

#include "platform/base/types.h"

#include <p11-kit/pkcs11.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lz::crypt::token {

using Bytes = std::vector<BYTE>;

// A text field of PKCS#11 (blank-padded, no terminator) without its padding.
std::string FieldText(const unsigned char* field, std::size_t size);
std::string HexOf(const Bytes& bytes);

struct Module {
    CK_FUNCTION_LIST* functions = nullptr;
    std::string name;
};

// One token in one slot, for as long as it stays there. Its session is opened
// read-write at the first use; the login belongs to the module and lasts until
// the token goes.
class Token {
public:
    Token(const Module& module, CK_SLOT_ID slot, const CK_TOKEN_INFO& info);
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

    const Module& module() const { return module_; }
    CK_FUNCTION_LIST* functions() const { return module_.functions; }
    CK_SLOT_ID slot() const { return slot_; }
    const std::string& serial() const { return serial_; }
    const std::string& label() const { return label_; }
    CK_FLAGS flags() const { return flags_; }

    // Held around every use of the session.
    std::mutex mutex;
    // The open session (opened now if needed), or 0 with the smart-card error in
    // error when the token has gone.
    CK_SESSION_HANDLE Session(DWORD& error);
    // Whether the token is still the one in the slot; forgets the session (and so
    // the login) when it is not.
    bool Present();
    // Logs in unless already logged in: the protected path when the token has
    // one, else a PIN asked through the user interface (silent: NTE_SILENT_CONTEXT).
    bool Login(bool silent, DWORD& error);
    // Forgets the session after a failure that says the token went away.
    void Lost();

private:
    Module module_;
    CK_SLOT_ID slot_;
    std::string serial_;
    std::string label_;
    CK_FLAGS flags_;
    CK_SESSION_HANDLE session_ = 0;
};

// The modules p11-kit has registered (trust modules left out: they hold
// anchors, not keys), loaded and initialised at the first call.
const std::vector<Module>& Modules();
// The trust modules among them (p11-kit's "trust-policy: yes"): the system's anchors
// and the certificates it distrusts.
const std::vector<Module>& TrustModules();
// Modules(), or none while every module p11-kit registers for keys says by a
// cheap check that it has no token; asked again at every call until loaded.
const std::vector<Module>& ModulesWithTokens();
// The tokens present now (through ModulesWithTokens), each the same object for as long as it stays.
std::vector<std::shared_ptr<Token>> PresentTokens();

// Object searches and attributes in a token's session (its mutex held).
std::vector<CK_OBJECT_HANDLE> FindObjects(Token& token, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> templ);
std::optional<Bytes> Attribute(Token& token, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type);
std::optional<CK_ULONG> UlongAttribute(Token& token, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                       CK_ATTRIBUTE_TYPE type);

// The platform's error for a module's failure.
DWORD ErrorOf(CK_RV rv);
bool TokenGone(CK_RV rv);

// A key pair (or a certificate's future key pair) on a token, as a container.
struct TokenObjectSet {
    Bytes id;
    std::string label;
    CK_KEY_TYPE keyType = CKK_RSA;
    bool hasPublicKey = false, hasPrivateKey = false, hasCertificate = false;
    Bytes modulus, exponent;   // RSA public key, from the public key or the certificate
    Bytes certificate;         // DER of the first certificate with this id
    std::string certificateLabel;
};
// Every CKA_ID on the token with its objects, in CKA_ID order (mutex held).
std::vector<TokenObjectSet> ObjectSets(Token& token, CK_SESSION_HANDLE session);

// The stable container name of a key pair: its token's serial and its CKA_ID.
std::u16string ContainerNameOf(const Token& token, const Bytes& id);

} // namespace lz::crypt::token
