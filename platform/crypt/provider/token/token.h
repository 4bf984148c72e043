// Hardware tokens reached through the PKCS#11 modules that p11-kit has registered:
// what lzkey shows of them, and the smart-card errors their failures give.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/provider/provider.h"

#include <string>
#include <vector>

// Smart-card failures, as the thread's last error reports them.
constexpr DWORD SCARD_E_NO_SMARTCARD = 0x8010000C;
constexpr DWORD SCARD_E_NO_READERS_AVAILABLE = 0x8010002E;
constexpr DWORD SCARD_W_REMOVED_CARD = 0x80100069;
constexpr DWORD SCARD_W_WRONG_CHV = 0x8010006B;
constexpr DWORD SCARD_W_CHV_BLOCKED = 0x8010006C;
constexpr DWORD SCARD_W_CANCELLED_BY_USER = 0x8010006E;
// A certificate kept on a token is not deleted through a store: the token's own
// tools (or lzkey delete of its key pair) take it off.
constexpr DWORD SCARD_E_UNSUPPORTED_FEATURE = 0x80100022;
constexpr DWORD NTE_SILENT_CONTEXT = 0x80090022;

namespace lz {

// A failure to reach or unlock a token's key (the card, its reader, its PIN, a
// prompt refused or not allowed, a key the token will not use so), as against
// one of the data given to it.
constexpr bool IsTokenAccessFailure(DWORD error)
{
    return (error & 0xFFFF0000u) == 0x80100000u || error == NTE_SILENT_CONTEXT || error == NTE_PERM;
}

struct TokenKeyPairSummary {
    std::u16string containerName; // what CryptAcquireContext takes
    std::u16string label;
    std::string keyType;          // "RSA", "EC", ...
    DWORD bits = 0;
    bool usable = false;          // the provider can use it (RSA)
    bool hasPrivateKey = false;   // seen (some tokens hide them until the PIN is given)
};
struct TokenCertificateSummary {
    std::u16string label;
    std::string subject;          // one line, UTF-8
    std::u16string containerName; // of its key pair; empty when the token has none
};
struct TokenSummary {
    std::string module;           // the module's p11-kit name
    unsigned long slotId = 0;
    std::string slotDescription;
    bool tokenPresent = false;
    std::string label, serial, manufacturer, model;
    std::vector<std::string> flags; // "login-required", "protected-path", "pin-locked", ...
    std::vector<TokenKeyPairSummary> keyPairs;
    std::vector<TokenCertificateSummary> certificates;
};
// Every slot of every module, without logging in. Empty when p11-kit knows no module.
LZAPI std::vector<TokenSummary> TokenSummaries();

} // namespace lz
