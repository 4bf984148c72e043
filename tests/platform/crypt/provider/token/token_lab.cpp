/*
 * Makes one token for the whole test process and gives the token tests their shared helpers. The
 * first call of Lab() runs the setup script and keeps the outcome, good or bad, so a failed setup
 * is not tried again; TokenTest::SetUp turns it into a skip that shows the reason. The helpers
 * then open a provider, sign through it and check a signature with OpenSSL, while PinPrompts
 * counts what the scripted responder recorded since its last reset.
 */
#include "tests/platform/crypt/provider/token/token_lab.h"

#include "platform/crypt/provider/hash.h"
#include "platform/ui/scripted.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lz::test {

const TokenLab& Lab()
{
    static const TokenLab lab = [] {
        TokenLab made;
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        if (!profile) {
            made.why = "no test profile";
            return made;
        }
        const CommandResult setup =
            RunCommand(std::string("sh '") + LZ_SOURCE_DIR + "/tests/support/token_setup.sh' '" + profile + "'");
        if (setup.status != 0) {
            made.why = setup.status == 77 ? "softhsm2 or opensc is not installed: " + setup.output
                                          : "the token could not be made: " + setup.output;
            return made;
        }
        made.folder = std::string(profile) + "/softhsm";
        const Bytes name = ReadFile(made.folder + "/container");
        // Each byte widens to one UTF-16 unit, which is right as long as the name is ASCII.
        made.container.assign(name.begin(), name.end());
        made.certificate = ReadFile(made.folder + "/cert.der");
        made.ready = !made.container.empty() && !made.certificate.empty();
        if (!made.ready) made.why = "the token setup left no container name";
        return made;
    }();
    return lab;
}

void TokenTest::SetUp()
{
    if (!Lab().ready) GTEST_SKIP() << Lab().why;
    ui::scripted::Use();
    ui::scripted::Reset();
}

void TokenTest::TearDown()
{
    ui::scripted::Reset();
}

ProviderPtr AcquireToken(const std::u16string& container, DWORD flags)
{
    ProviderPtr provider;
    if (!CryptAcquireContextW(provider.put(), container.c_str(), LZ_TOKEN_PROV_W, PROV_RSA_FULL, flags))
        return ProviderPtr();
    return provider;
}

Bytes SignMessageHash(HCRYPTPROV provider, const char* message)
{
    HashPtr hash;
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, hash.put())) return {};
    if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(message), static_cast<DWORD>(std::strlen(message)), 0))
        return {};
    DWORD size = 0;
    // The first call has no buffer and only asks for the size; the second signs, and the result is
    // cut to the size it reports.
    if (!CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &size)) return {};
    Bytes signature(size);
    if (!CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &size)) return {};
    signature.resize(size);
    return signature;
}

bool VerifiesUnderCertificate(const Bytes& certificate, const char* message, Bytes signature)
{
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char* p = certificate.data();
    X509* parsed = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (!parsed) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Only 1 means a match: OpenSSL gives 0 or a negative number for a bad signature or an error.
    // The public key belongs to parsed, which is therefore freed last.
    const bool verified =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(parsed)) == 1 &&
        EVP_DigestVerify(context, signature.data(), signature.size(), reinterpret_cast<const unsigned char*>(message),
                         std::strlen(message)) == 1;
    EVP_MD_CTX_free(context);
    X509_free(parsed);
    return verified;
}

int PinPrompts()
{
    const auto shown = ui::scripted::Shown();
    return static_cast<int>(
        std::count_if(shown.begin(), shown.end(), [](const auto& record) { return record.kind == "pin"; }));
}

} // namespace lz::test
