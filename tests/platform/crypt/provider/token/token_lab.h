// A SoftHSM2 token made for the test process in its own profile (see
// tests/support/token_setup.sh), and the checks the token tests share.
#pragma once

#include "tests/support/keys_fixture.h"

#include "platform/crypt/provider/token/token.h"

#include <gtest/gtest.h>

#include <string>

namespace lz::test {

inline constexpr char16_t kTokenLabel[] = u"LZ Test Token";
inline constexpr char kTokenPin[] = "PIN:1234";

struct TokenLab {
    bool ready = false;
    std::string why;           // when not ready
    std::string folder;        // PROFILE/softhsm
    std::u16string container;  // the key pair's stable container name
    Bytes certificate;         // its certificate's DER
};
// Made once per process, before anything loads the modules.
const TokenLab& Lab();

// A fresh scripted responder for every test; skips when softhsm2 is missing.
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

ProviderPtr AcquireToken(const std::u16string& container, DWORD flags = 0);
// The raw signature of SHA-1("message") in the platform's byte order; empty with
// the last error on failure.
Bytes SignMessageHash(HCRYPTPROV provider, const char* message = "message");
// Whether the big-endian signature of the message verifies under the certificate.
bool VerifiesUnderCertificate(const Bytes& certificate, const char* message, Bytes signature);
// The number of PIN prompts shown so far.
int PinPrompts();

} // namespace lz::test
