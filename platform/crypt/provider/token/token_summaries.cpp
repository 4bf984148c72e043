// What lzkey shows of the tokens: every slot, and on each token its key pairs and
// certificates, read without logging in.
#include "platform/crypt/provider/token/token.h"

#include "platform/base/bstr.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/token/pkcs11_module.h"

#include <openssl/x509.h>

namespace lz {

namespace {

using namespace crypt::token;

// Names come out in the order of the table, not of the bits, and a set bit the table does not hold
// is dropped. CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED gives "login-required", then
// "pin-initialized".
std::vector<std::string> FlagNames(CK_FLAGS flags)
{
    static const std::pair<CK_FLAGS, const char*> names[] = {
        {CKF_LOGIN_REQUIRED, "login-required"},
        {CKF_PROTECTED_AUTHENTICATION_PATH, "protected-path"},
        {CKF_WRITE_PROTECTED, "write-protected"},
        {CKF_USER_PIN_COUNT_LOW, "pin-count-low"},
        {CKF_USER_PIN_FINAL_TRY, "pin-final-try"},
        {CKF_USER_PIN_LOCKED, "pin-locked"},
        {CKF_USER_PIN_TO_BE_CHANGED, "pin-to-be-changed"},
        {CKF_USER_PIN_INITIALIZED, "pin-initialized"},
    };
    std::vector<std::string> shown;
    for (const auto& [flag, name] : names)
        if (flags & flag) shown.emplace_back(name);
    return shown;
}

std::string SubjectOf(const crypt::token::Bytes& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* p = der.data();
    crypt::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!certificate) return "(not readable)";
    // With no buffer given, OpenSSL allocates the line. It is copied into the string before
    // OPENSSL_free, and a null line gives an empty subject.
    char* line = X509_NAME_oneline(X509_get_subject_name(certificate.get()), nullptr, 0);
    std::string subject = line ? line : "";
    OPENSSL_free(line);
    return subject;
}

const char* KeyTypeName(CK_KEY_TYPE type)
{
    switch (type) {
    case CKK_RSA:
        return "RSA";
    case CKK_EC:
        return "EC";
    case CKK_DSA:
        return "DSA";
    default:
        return "other";
    }
}

} // namespace

// Joins two sources: the modules' raw slot lists, which include slots with no token, and the Token
// objects, through which keys and certificates are read. A failure leaves out a module or a detail
// and never ends the whole listing.
std::vector<TokenSummary> TokenSummaries()
{
    std::vector<TokenSummary> summaries;
    const std::vector<std::shared_ptr<Token>> tokens = PresentTokens();
    for (const Module& module : Modules()) {
        CK_ULONG count = 0;
        // The usual PKCS#11 pair of calls: the first, with no buffer, gives the count, the second
        // fills the list. CK_FALSE asks for empty slots too.
        if (module.functions->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (count && module.functions->C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK) continue;
        // The second call writes back how many slots it filled. If that is fewer than the first
        // count, the unfilled tail must go, or it would read as slot 0.
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            TokenSummary summary;
            summary.module = module.name;
            summary.slotId = slot;
            // Zeroed so that a failed C_GetSlotInfo leaves no flags set, and the slot is then
            // listed as holding no token.
            CK_SLOT_INFO slotInfo{};
            if (module.functions->C_GetSlotInfo(slot, &slotInfo) == CKR_OK)
                summary.slotDescription = FieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription);
            CK_TOKEN_INFO info{};
            if ((slotInfo.flags & CKF_TOKEN_PRESENT) && module.functions->C_GetTokenInfo(slot, &info) == CKR_OK &&
                (info.flags & CKF_TOKEN_INITIALIZED)) {
                summary.tokenPresent = true;
                // PKCS#11 text fields have a fixed width and no closing null, so the size goes
                // along with each.
                summary.label = FieldText(info.label, sizeof info.label);
                summary.serial = FieldText(info.serialNumber, sizeof info.serialNumber);
                summary.manufacturer = FieldText(info.manufacturerID, sizeof info.manufacturerID);
                summary.model = FieldText(info.model, sizeof info.model);
                summary.flags = FlagNames(info.flags);
            }
            for (const std::shared_ptr<Token>& token : tokens) {
                // Slot ids are unique only within one module, so the function table must match as
                // well as the slot.
                if (!summary.tokenPresent || token->functions() != module.functions || token->slot() != slot) continue;
                // Held from the session lookup to the last object read, as both work on the
                // token's shared session.
                std::lock_guard guard(token->mutex);
                DWORD error = 0;
                const CK_SESSION_HANDLE session = token->Session(error);
                // Without a session the slot keeps the token fields filled in above, but shows no
                // keys or certificates.
                if (!session) continue;
                for (const TokenObjectSet& set : ObjectSets(*token, session)) {
                    if (set.hasPublicKey || set.hasPrivateKey) {
                        TokenKeyPairSummary pair;
                        pair.containerName = ContainerNameOf(*token, set.id);
                        pair.label = Utf8ToUtf16(set.label);
                        pair.keyType = KeyTypeName(set.keyType);
                        // Counted in whole bytes: a 256-byte modulus gives 2048, and a key with no
                        // modulus, such as an EC one, gives 0.
                        pair.bits = static_cast<DWORD>(set.modulus.size() * 8);
                        pair.usable = set.keyType == CKK_RSA && !set.modulus.empty();
                        pair.hasPrivateKey = set.hasPrivateKey;
                        summary.keyPairs.push_back(std::move(pair));
                    }
                    if (set.hasCertificate) {
                        TokenCertificateSummary certificate;
                        certificate.label = Utf8ToUtf16(set.certificateLabel);
                        certificate.subject = SubjectOf(set.certificate);
                        // A certificate with no key beside it gets no container name here.
                        if (set.hasPublicKey || set.hasPrivateKey)
                            certificate.containerName = ContainerNameOf(*token, set.id);
                        summary.certificates.push_back(std::move(certificate));
                    }
                }
            }
            summaries.push_back(std::move(summary));
        }
    }
    return summaries;
}

} // namespace lz
