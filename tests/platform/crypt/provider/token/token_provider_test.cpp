// The token provider over a SoftHSM2 token: its place among the providers, its
// containers, signatures made on the token after one PIN prompt, the PIN's
// failures, decryption, and a token taken away.
#include "tests/platform/crypt/provider/token/token_lab.h"

#include "platform/base/bstr.h"
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/key_decrypt.h"
#include "platform/crypt/message/object_codec.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/scripted.h"
#include "tests/support/envelope_fixture.h"
#include "tests/support/test_certificates.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace lz::test;
using lz::HashPtr;
using lz::KeyPtr;
using lz::ProviderPtr;

namespace {

// One pass over the table records the last software entry, the first token entry and the token
// entries' types, so the order check does not depend on what else is registered or where.
TEST(TokenProviderTable, ListedAfterTheSoftwareProviderForBothTypesAndNeverTheDefault)
{
    const auto& table = lz::ProviderTable();
    std::vector<DWORD> tokenTypes;
    // firstToken starts one past the end so that std::min can only lower it. With no token entry
    // at all it would stay there and still pass the order check; the comparison of types is what
    // catches that.
    std::size_t lastSoftware = 0, firstToken = table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == LZ_SOFTWARE_PROV_W) lastSoftware = i;
        if (table[i].name == LZ_TOKEN_PROV_W) {
            firstToken = std::min(firstToken, i);
            tokenTypes.push_back(table[i].type);
        }
    }
    // Comparing whole vectors fixes the count and the order as well as the types: a third token
    // entry, or the two in the other order, fails here.
    EXPECT_EQ(tokenTypes, (std::vector<DWORD>{PROV_RSA_FULL, PROV_RSA_AES}));
    EXPECT_GT(firstToken, lastSoftware);
    for (DWORD type : {PROV_RSA_FULL, PROV_RSA_AES}) {
        char16_t name[128];
        // The size is in bytes, 256 for 128 UTF-16 units, and is set again for each type because
        // the call overwrites it with the length it wrote.
        DWORD size = sizeof name;
        ASSERT_TRUE(CryptGetDefaultProviderW(type, nullptr, CRYPT_USER_DEFAULT, name, &size));
        EXPECT_NE(std::u16string(name), LZ_TOKEN_PROV_W);
    }
}

using TokenContainers = TokenTest;

// Both ways of naming a container, its stable name and its label, have to work without a login, so
// no answer is queued and the prompt count must stay at zero.
TEST_F(TokenContainers, OpenByStableNameOrLabelAndAreEnumerated)
{
    ProviderPtr byName = AcquireToken(Lab().container);
    ASSERT_TRUE(byName) << std::hex << GetLastError();
    EXPECT_TRUE(AcquireToken(u"LZ signing")) << std::hex << GetLastError();

    DWORD implementation = 0, size = sizeof implementation;
    ASSERT_TRUE(CryptGetProvParam(byName.get(), PP_IMPTYPE, reinterpret_cast<BYTE*>(&implementation), &size, 0));
    EXPECT_EQ(implementation, CRYPT_IMPL_HARDWARE);

    std::vector<std::string> names;
    // CRYPT_FIRST restarts the listing and CRYPT_NEXT carries it on. The loop leaves on the first
    // failing call, and the last error is checked before another call can change it, which tells
    // the end of the list from a real failure.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        char name[256];
        // The previous round left the length of its name here, so the full capacity must be given
        // back before the next call.
        size = sizeof name;
        if (!CryptGetProvParam(byName.get(), PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
        names.emplace_back(name);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // The UTF-16 name is narrowed unit by unit, which is correct only while container names are
    // plain ASCII. The comparison also demands that the token holds exactly one container.
    EXPECT_EQ(names, (std::vector<std::string>{std::string(Lab().container.begin(), Lab().container.end())}));
    EXPECT_EQ(PinPrompts(), 0) << "opening and listing need no PIN";

    struct Refused {
        std::u16string name;
        DWORD flags;
        DWORD error;
    };
    // The first name matches no key pair. The second has the stable form but a serial that no
    // present token has, so the error is about the card and not the key set. The last two use a
    // good name with flags that must be refused: the machine key set, and creating a container
    // that already exists.
    for (const Refused& refused : {Refused{u"no such key pair", 0, NTE_BAD_KEYSET},
                                   Refused{u"token:0000000000000000:4c5a01", 0, SCARD_E_NO_SMARTCARD},
                                   Refused{Lab().container, CRYPT_MACHINE_KEYSET, NTE_BAD_FLAGS},
                                   Refused{Lab().container, CRYPT_NEWKEYSET, NTE_EXISTS}}) {
        EXPECT_FALSE(AcquireToken(refused.name, refused.flags));
        EXPECT_EQ(GetLastError(), refused.error) << lz::Utf16ToUtf8(refused.name);
    }
}

using TokenSigning = TokenTest;

// The login belongs to the process and not to a handle: two signatures through one provider, and
// later ones through a second provider, must all be covered by a single prompt.
TEST_F(TokenSigning, SignsOnTheTokenAfterOnePinPromptAndTheSignatureVerifies)
{
    ProviderPtr provider = AcquireToken(Lab().container);
    ASSERT_TRUE(provider);
    lz::ui::scripted::QueueAnswer(kTokenPin);
    lz::ui::scripted::QueueAnswer(kTokenPin); // would be taken by a second prompt
    // A process working for a site: the prompt says which site wants the key.
    lz::ui::SetRequestingSite(u"https://bank.example");
    for (const char* message : {"message", "another message"}) {
        Bytes signature = SignMessageHash(provider.get(), message);
        // An RSA signature is as long as the modulus, 2048 / 8 = 256 bytes. The helper returns an
        // empty result on failure, so this check also stops the test before verifying nothing.
        ASSERT_EQ(signature.size(), 256u) << std::hex << GetLastError();
        // CryptoAPI gives signatures least significant byte first, while OpenSSL expects the most
        // significant byte first, so the bytes are turned round before verification.
        std::reverse(signature.begin(), signature.end());
        EXPECT_TRUE(VerifiesUnderCertificate(Lab().certificate, message, signature));
    }
    // The site is cleared ahead of the fatal assertion below, which would leave the test at once
    // and keep the site set for whatever runs next in the process.
    lz::ui::SetRequestingSite(u"");
    // This must be fatal, because front() on an empty list of prompts is undefined.
    ASSERT_EQ(PinPrompts(), 1);
    const auto shown = lz::ui::scripted::Shown();
    EXPECT_EQ(shown.front().caption, kTokenLabel);
    EXPECT_FALSE(shown.front().text.empty()) << "the prompt names the program";
    EXPECT_EQ(shown.front().site, u"https://bank.example");
    // The prompt's record is searched as text, and npos means that these digits appear nowhere in
    // it.
    EXPECT_EQ(lz::ui::scripted::RecordJson(shown.front()).find("1234"), std::string::npos);

    // Another handle of the same process uses the same login.
    ProviderPtr again = AcquireToken(u"LZ signing");
    EXPECT_EQ(SignMessageHash(again.get()).size(), 256u);
    EXPECT_EQ(PinPrompts(), 1);

    // The openssl command agrees.
    Bytes signature = SignMessageHash(provider.get());
    std::reverse(signature.begin(), signature.end());
    // The file holds the seven bytes of the helper's default message without a terminating zero;
    // one byte more would change the SHA-1 digest and the command would reject the signature.
    WriteFile(ScratchPath("token-message"), Bytes{'m', 'e', 's', 's', 'a', 'g', 'e'});
    WriteFile(ScratchPath("token-signature"), signature);
    const CommandResult verified = RunCommand("openssl dgst -sha1 -verify '" + Lab().folder + "/public.pem' -signature '" +
                                              ScratchPath("token-signature") + "' '" + ScratchPath("token-message") + "'");
    EXPECT_EQ(verified.status, 0) << verified.output;
}

// A failed login must leave the provider usable and still logged out, so the same handle is tried
// again after each failure and finally succeeds with the right PIN.
TEST_F(TokenSigning, PinFailuresGiveTheSmartCardErrorsAndTheRightPinStillWorks)
{
    ProviderPtr provider = AcquireToken(Lab().container);
    ASSERT_TRUE(provider);
    struct Case {
        const char* answer; // nullptr: none queued, the prompt is not shown
        DWORD error;
    };
    for (const Case& failing : {Case{"PIN:0000", SCARD_W_WRONG_CHV}, Case{"CANCEL", SCARD_W_CANCELLED_BY_USER},
                                Case{nullptr, NTE_SILENT_CONTEXT}}) {
        // With a null answer nothing is queued, and the attempt has to fail with the
        // silent-context error instead of waiting for input.
        if (failing.answer) lz::ui::scripted::QueueAnswer(failing.answer);
        EXPECT_TRUE(SignMessageHash(provider.get()).empty());
        EXPECT_EQ(GetLastError(), failing.error) << (failing.answer ? failing.answer : "no answer");
    }
    // One prompt is counted for each of the three attempts, including the one that had no answer
    // queued.
    EXPECT_EQ(PinPrompts(), 3);

    // A silent context never asks.
    ProviderPtr silent = AcquireToken(Lab().container, CRYPT_SILENT);
    ASSERT_TRUE(silent);
    // This answer is offered to show that the silent context does not take it. It stays in the
    // queue and is used by the ordinary provider's signature below, which brings the count from
    // three to four.
    lz::ui::scripted::QueueAnswer(kTokenPin);
    EXPECT_TRUE(SignMessageHash(silent.get()).empty());
    EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);
    EXPECT_EQ(PinPrompts(), 3);

    EXPECT_EQ(SignMessageHash(provider.get()).size(), 256u) << std::hex << GetLastError();
    EXPECT_EQ(PinPrompts(), 4);
}

// Three things are shown about the key: it is not marked exportable, its private exponent cannot
// be read through OpenSSL, and it still decrypts through the same EVP_PKEY once the PIN is given.
TEST_F(TokenSigning, ThePrivateKeyStaysOnTheTokenAndDecrypts)
{
    ProviderPtr provider = AcquireToken(Lab().container);
    ASSERT_TRUE(provider);
    KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, key.put()));
    DWORD permissions = 0, size = sizeof permissions;
    ASSERT_TRUE(CryptGetKeyParam(key.get(), KP_PERMISSIONS, reinterpret_cast<BYTE*>(&permissions), &size, 0));
    EXPECT_EQ(permissions & CRYPT_EXPORT, 0u);
    lz::crypt::EvpPkeyPtr pair = lz::KeyPairOf(key.get());
    ASSERT_TRUE(pair);
    // The pointer stays null when the lookup fails as expected, and BN_free accepts null. Were the
    // lookup to succeed, it would allocate the number, and the same call would release it.
    BIGNUM* privateExponent = nullptr;
    EXPECT_FALSE(EVP_PKEY_get_bn_param(pair.get(), OSSL_PKEY_PARAM_RSA_D, &privateExponent));
    BN_free(privateExponent);

    // Encrypted to the certificate, opened on the token.
    const unsigned char* p = Lab().certificate.data();
    // d2i_X509 moves the pointer it is given past the bytes it read, which is why p is a separate
    // variable and not the vector's own data pointer.
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(Lab().certificate.size()));
    ASSERT_TRUE(certificate);
    // sizeof counts the terminating zero, so 14 bytes are encrypted, and the comparison at the end
    // includes that zero too.
    const unsigned char secret[] = "a session key";
    unsigned char sealed[512], opened[512];
    std::size_t sealedSize = sizeof sealed, openedSize = sizeof opened;
    // Encryption needs only the public key from the certificate, so it runs without the token. No
    // padding is set here, so OpenSSL's default for RSA applies, PKCS #1 v1.5, and the decryption
    // below must ask for the same.
    EVP_PKEY_CTX* encrypt = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(encrypt), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(encrypt, sealed, &sealedSize, secret, sizeof secret), 1);
    EVP_PKEY_CTX_free(encrypt);
    X509_free(certificate);
    lz::ui::scripted::QueueAnswer(kTokenPin);
    EVP_PKEY_CTX* decrypt = EVP_PKEY_CTX_new(pair.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(decrypt), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(decrypt, RSA_PKCS1_PADDING), 1);
    // This is the first use of the private key in the test, so the queued PIN is taken here;
    // fetching the key and reading its parameters came before any answer was available.
    EXPECT_EQ(EVP_PKEY_decrypt(decrypt, opened, &openedSize, sealed, sealedSize), 1);
    EVP_PKEY_CTX_free(decrypt);
    EXPECT_EQ(Bytes(opened, opened + openedSize), Bytes(secret, secret + sizeof secret));
}

// A key sealed to the token's certificate by OpenSSL with the padding given
// (OAEP when digest is set), most significant byte first.
Bytes SealedToTheCertificate(const Bytes& secret, const EVP_MD* digest = nullptr, const char* label = nullptr)
{
    // The parser advances this pointer, so it has to be a local copy of the address.
    const unsigned char* p = Lab().certificate.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(Lab().certificate.size()));
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate), nullptr);
    Bytes sealed(512);
    std::size_t size = sealed.size();
    // Each step runs only while the earlier ones succeeded, and nothing returns early, so the
    // context and the certificate are released in one place whatever fails.
    bool made = EVP_PKEY_encrypt_init(context) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(context, digest ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1;
    if (made && digest)
        made = EVP_PKEY_CTX_set_rsa_oaep_md(context, digest) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(context, digest) == 1;
    if (made && label) {
        // The set0 call takes over the buffer when it succeeds and later frees it with OpenSSL's
        // allocator, so the label is copied with that allocator and the caller's string is never
        // handed over.
        auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(label, std::strlen(label)));
        made = EVP_PKEY_CTX_set0_rsa_oaep_label(context, copy, static_cast<int>(std::strlen(label))) == 1;
    }
    made = made && EVP_PKEY_encrypt(context, sealed.data(), &size, secret.data(), secret.size()) == 1;
    EVP_PKEY_CTX_free(context);
    X509_free(certificate);
    // An empty result is the sign of failure. On success the 512-byte buffer is cut to the real
    // length, 256 bytes for a 2048-bit key, which callers check before going on.
    sealed.resize(made ? size : 0);
    return sealed;
}

// The order of the steps matters: the PIN failures have to come before the first good login,
// because afterwards the key is used without a prompt and they could no longer be provoked.
TEST_F(TokenSigning, KeysSealedWithEitherPaddingAreOpenedOnTheTokenAndItsFailuresAreItsOwn)
{
    ProviderPtr provider = AcquireToken(Lab().container);
    ASSERT_TRUE(provider);
    KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, key.put()));
    const Bytes secret{'a', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', ' ', 'k', 'e', 'y'};
    const Bytes sealed = SealedToTheCertificate(secret);
    ASSERT_EQ(sealed.size(), 256u);
    Bytes opened;

    // Before any login: the PIN's failures are the token's, not bad data.
    for (const auto& [answer, error] : {std::pair{"PIN:0000", SCARD_W_WRONG_CHV}, std::pair{"CANCEL", SCARD_W_CANCELLED_BY_USER}}) {
        // Each refused attempt uses up one queued answer, so exactly one is queued before each
        // call. The empty padding argument stands for PKCS #1 v1.5, the way the key was sealed.
        lz::ui::scripted::QueueAnswer(answer);
        EXPECT_FALSE(lz::UnwrapKey(key.get(), sealed, {}, opened));
        EXPECT_EQ(GetLastError(), error) << answer;
    }
    // Signing a request with the key is refused the same way.
    CERT_PUBLIC_KEY_INFO* publicKey = nullptr;
    DWORD size = 0;
    // The first call only reports the size. That size also covers the data the structure points
    // to, so the second call fills one buffer with both.
    ASSERT_TRUE(CryptExportPublicKeyInfo(provider.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size));
    std::unique_ptr<BYTE[]> keyInfo(new BYTE[size]);
    publicKey = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.get());
    ASSERT_TRUE(CryptExportPublicKeyInfo(provider.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING, publicKey, &size));
    Bytes subject = EncodeName({{"CN", "token request"}});
    // The request only borrows its parts: the name points into subject and the public key into
    // keyInfo, so both must live until the signing call returns.
    CERT_REQUEST_INFO request{};
    request.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    request.SubjectPublicKeyInfo = *publicKey;
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(szOID_RSA_SHA256RSA), {0, nullptr}};
    lz::ui::scripted::QueueAnswer("CANCEL");
    // Even the call that merely asks for the size, with no output buffer, has to reach the key,
    // and so it prompts and reports the cancelled PIN.
    size = 0;
    EXPECT_FALSE(CryptSignAndEncodeCertificate(provider.get(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                               X509_CERT_REQUEST_TO_BE_SIGNED, &request, &algorithm, nullptr, nullptr,
                                               &size));
    EXPECT_EQ(GetLastError(), SCARD_W_CANCELLED_BY_USER);
    // Two refused unwraps and one refused request make three prompts.
    EXPECT_EQ(PinPrompts(), 3);

    // The one accepted answer serves everything that follows, down to the last check of the count.
    lz::ui::scripted::QueueAnswer(kTokenPin);
    ASSERT_TRUE(lz::UnwrapKey(key.get(), sealed, {}, opened)) << std::hex << GetLastError();
    EXPECT_EQ(opened, secret);
    // OAEP with SHA-1 (as the token does it) and SHA-256 (as it may not), with and
    // without a label; through CryptDecrypt too, in the platform's byte order.
    struct Oaep {
        const EVP_MD* digest;
        const char* label;
    };
    // The helper seals with the same digest for the label hash and for the mask, so both digest
    // fields of the padding have to be set alike, or the unwrap would fail on a good key.
    for (const Oaep& oaep : {Oaep{EVP_sha1(), nullptr}, Oaep{EVP_sha256(), nullptr}, Oaep{EVP_sha1(), "label"}}) {
        SCOPED_TRACE(std::string(EVP_MD_get0_name(oaep.digest)) + (oaep.label ? " with a label" : ""));
        const Bytes wrapped = SealedToTheCertificate(secret, oaep.digest, oaep.label);
        ASSERT_EQ(wrapped.size(), 256u);
        lz::KeyTransportPadding padding;
        padding.oaep = true;
        padding.digest = oaep.digest;
        padding.maskDigest = oaep.digest;
        // The length leaves out the terminating zero, as the sealing helper does: 5 bytes for
        // "label". A different length would give a different label hash.
        if (oaep.label) padding.label = {reinterpret_cast<const BYTE*>(oaep.label), std::strlen(oaep.label)};
        // Without this, the secret left by the previous round could satisfy the comparison below.
        opened.clear();
        ASSERT_TRUE(lz::UnwrapKey(key.get(), wrapped, padding, opened)) << std::hex << GetLastError();
        EXPECT_EQ(opened, secret);
        // The wrong padding is bad data, whichever side checks it.
        EXPECT_FALSE(lz::UnwrapKey(key.get(), wrapped, {}, opened));
        EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    }
    // CryptDecrypt takes its input least significant byte first, so OpenSSL's output is reversed.
    // It decrypts in place, and length goes in as 256 and comes out as 13, the size of the secret.
    Bytes reversed = SealedToTheCertificate(secret, EVP_sha1());
    std::reverse(reversed.begin(), reversed.end());
    DWORD length = static_cast<DWORD>(reversed.size());
    ASSERT_TRUE(CryptDecrypt(key.get(), 0, TRUE, CRYPT_OAEP, reversed.data(), &length)) << std::hex << GetLastError();
    EXPECT_EQ(Bytes(reversed.begin(), reversed.begin() + length), secret);

    // One flipped bit leaves the length at 256, so the refusal has to come from the contents. The
    // token is logged in by now, and the error must be the one for bad data, not a smart card
    // error.
    Bytes damaged = sealed;
    damaged[100] ^= 1;
    EXPECT_FALSE(lz::UnwrapKey(key.get(), damaged, {}, opened));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    EXPECT_EQ(PinPrompts(), 4);
}

// The token is deleted while a logged-in handle is open. That handle must report a removed card,
// while a new acquire finds no card at all, and neither may ask for a PIN again.
TEST_F(TokenSigning, ATokenTakenAwayFailsWithTheSmartCardErrors)
{
    ProviderPtr provider = AcquireToken(Lab().container);
    ASSERT_TRUE(provider);
    lz::ui::scripted::QueueAnswer(kTokenPin);
    ASSERT_EQ(SignMessageHash(provider.get()).size(), 256u);

    // The serial is what remains of the container name without the 6 characters of "token:" and
    // the last 7, a colon and a six-character suffix. A 29-character name thus gives a serial of
    // 16.
    const std::string serial(Lab().container.begin() + 6, Lab().container.end() - 7);
    const CommandResult removed = RunCommand("softhsm2-util --delete-token --serial " + serial);
    ASSERT_EQ(removed.status, 0) << removed.output;

    EXPECT_TRUE(SignMessageHash(provider.get()).empty());
    EXPECT_EQ(GetLastError(), SCARD_W_REMOVED_CARD);
    EXPECT_FALSE(AcquireToken(Lab().container));
    EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(PinPrompts(), 1);
}

} // namespace

namespace {

using TokenCertificates = TokenTest;

// The current user's "My" store, opened as the control opens it.
HCERTSTORE OpenMy()
{
    // Each call opens the store afresh, so certificates on the token are looked up again. The
    // caller has to close the handle.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My");
}

// The comparison is on the full encoding, so another certificate with the same name does not
// match. Enumeration frees the context passed back to it, so the one returned early is the
// caller's to free; null means that the walk reached the end.
PCCERT_CONTEXT FindTokenCertificate(HCERTSTORE store)
{
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(store, certificate))
        if (Bytes(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded) ==
            Lab().certificate)
            return certificate;
    return nullptr;
}

// The link from certificate to container is checked first as stored properties and then by
// following it to the key, all without a PIN. Afterwards a deletion is refused and the certificate
// must still be found, in the open store and in a newly opened one.
TEST_F(TokenCertificates, ShowInMyLinkedToTheirContainerAndAreNotDeletedThroughTheStore)
{
    HCERTSTORE store = OpenMy();
    ASSERT_TRUE(store);
    PCCERT_CONTEXT certificate = FindTokenCertificate(store);
    ASSERT_TRUE(certificate);
    const std::optional<lz::KeyProviderInfo> link = lz::GetKeyProviderInfo(certificate);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->providerName, LZ_TOKEN_PROV_W);
    EXPECT_EQ(link->containerName, Lab().container);
    EXPECT_EQ(link->providerType, PROV_RSA_FULL);

    // The platform's way from a certificate to its key reaches the token.
    std::optional<lz::CertificateKey> key = lz::CertificatePrivateKey(certificate);
    ASSERT_TRUE(key) << std::hex << GetLastError();
    EXPECT_FALSE(key->exportable);
    EXPECT_EQ(PinPrompts(), 0);

    // Nothing of it went to disk.
    for (const std::string& file : FilesBelow(std::string(std::getenv("XDG_DATA_HOME"))))
        EXPECT_FALSE(Contains(ReadFile(file), Lab().certificate)) << file;

    // Deleting would leave it on the token, shown again at the next open.
    EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(certificate)));
    EXPECT_EQ(GetLastError(), SCARD_E_UNSUPPORTED_FEATURE);
    // The refused deletion released the duplicate it was given, since that call frees its context
    // even on failure. This reference is separate and still has to be freed.
    CertFreeCertificateContext(certificate);
    certificate = FindTokenCertificate(store);
    EXPECT_TRUE(certificate);
    CertFreeCertificateContext(certificate);
    CertCloseStore(store, 0);

    store = OpenMy();
    certificate = FindTokenCertificate(store);
    EXPECT_TRUE(certificate) << "the certificate is still on the token";
    CertFreeCertificateContext(certificate);
    CertCloseStore(store, 0);
}

// Decryption is given only the store and the message, so the certificate in the store has to lead
// to the key on the token. The store stays open across the token's removal, to separate what it
// has already read from what needs the token.
TEST_F(TokenCertificates, MessagesForTheTokenOpenFromMyAndATokenTakenAwayAfterTheStoreOpenedIsTheSmartCardError)
{
    lz::CertStorePtr store(OpenMy());
    ASSERT_TRUE(store);
    PCCERT_CONTEXT certificate = FindTokenCertificate(store.get());
    ASSERT_TRUE(certificate);
    const Bytes plain = BytesOf("for the token");
    Bytes message;
    ASSERT_TRUE(Encrypt({certificate}, plain, message)) << std::hex << GetLastError();
    CertFreeCertificateContext(certificate);

    lz::ui::scripted::QueueAnswer(kTokenPin);
    Bytes opened;
    ASSERT_TRUE(Decrypt(store.get(), message, opened)) << std::hex << GetLastError();
    EXPECT_EQ(opened, plain);

    // The container name is cut as in the signing test: 6 characters off the front and 7 off the
    // end leave the serial.
    const std::string serial(Lab().container.begin() + 6, Lab().container.end() - 7);
    const CommandResult removed = RunCommand("softhsm2-util --delete-token --serial " + serial);
    ASSERT_EQ(removed.status, 0) << removed.output;
    // The store still shows the certificate it read; its key is not there.
    EXPECT_FALSE(Decrypt(store.get(), message, opened));
    // This is the error that a new acquire gives for an absent token, not the removed-card error
    // that an already open handle gives.
    EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(PinPrompts(), 1);
}

} // namespace

namespace {

using TokenTool = TokenTest;

// The tool runs as a separate process, and no PIN is supplied, so everything it prints has to be
// readable without a login.
TEST_F(TokenTool, LzkeyListsTheTokenItsKeyPairAndCertificateAndTheContainer)
{
    const std::string container = lz::Utf16ToUtf8(Lab().container);
    const CommandResult tokens = RunCommand(std::string(LZKEY_PATH) + " tokens");
    ASSERT_EQ(tokens.status, 0) << tokens.output;
    // Each text is searched for on its own, so their order and the lines between them are free.
    // The serial's length is the container's less 13, the 6 characters before it and the 7 after.
    for (const std::string& shown :
         {std::string("Token \"LZ Test Token\", serial ") + container.substr(6, container.size() - 13),
          std::string("manufacturer \"SoftHSM project\""), std::string("Flags: login-required"),
          "Key pair " + container + ", label \"LZ signing\": RSA 2048 bits",
          "Certificate \"LZ signing\": /CN=LZ Token User, key pair " + container})
        EXPECT_NE(tokens.output.find(shown), std::string::npos) << shown << "\n" << tokens.output;

    const CommandResult containers = RunCommand(std::string(LZKEY_PATH) + " containers");
    ASSERT_EQ(containers.status, 0) << containers.output;
    // The line break and indent are part of the text searched for, which ties the token's line to
    // this very container and not to another one in the list.
    EXPECT_NE(containers.output.find(container + "\n    On token: LZ Test Token"), std::string::npos)
        << containers.output;
}

// Gives the 40 lower-case digits that the test hands to lzcert as the certificate's thumbprint.
std::string Sha1Hex(const Bytes& der)
{
    unsigned char digest[20];
    EVP_Digest(der.data(), der.size(), digest, nullptr, EVP_sha1(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The high half of each byte comes first, so 0x4c becomes "4" and then "c".
    for (const unsigned char b : digest) hex += {kDigits[b >> 4], kDigits[b & 15]};
    return hex;
}

// In a profile with nothing kept yet, lzcert shows the token's certificate in MY and
// says how to take it off the token instead of deleting it.
TEST_F(TokenTool, LzcertListsTheTokenCertificateInAFreshProfileAndSaysHowToRemoveIt)
{
    const std::string fresh = ScratchPath("token-fresh-profile");
    std::filesystem::create_directories(fresh);
    // The assignment in front of the command applies to that command alone, so the test process
    // and the other tools keep their own profile.
    const std::string lzcert = "XDG_DATA_HOME='" + fresh + "' " + std::string(LZCERT_PATH) + " ";
    const CommandResult listed = RunCommand(lzcert + "list --format=tsv MY");
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("CN=LZ Token User"), std::string::npos) << listed.output;

    const CommandResult deleted = RunCommand(lzcert + "delete MY " + Sha1Hex(Lab().certificate));
    // The refusal must show in the exit status as well as in the text, so that scripts notice it.
    EXPECT_EQ(deleted.status, 1);
    EXPECT_NE(deleted.output.find("is on a token; take it off with the token's own tools"), std::string::npos)
        << deleted.output;
    EXPECT_NE(deleted.output.find("lzkey delete " + lz::Utf16ToUtf8(Lab().container)), std::string::npos)
        << deleted.output;
    EXPECT_NE(deleted.output.find("SCARD_E_UNSUPPORTED_FEATURE (0x80100022)"), std::string::npos) << deleted.output;
    EXPECT_NE(RunCommand(lzcert + "list MY").output.find("CN=LZ Token User"), std::string::npos);
    // Neither listing nor the refused deletion may create a store database in a profile that had
    // none.
    EXPECT_FALSE(std::filesystem::exists(fresh + "/lumenazem/certstores.db"));
}

// Deletion changes the token, so it needs the PIN, and the count confirms a single prompt.
TEST_F(TokenTool, DeletingATokenContainerTakesItsObjectsOffTheTokenAfterThePin)
{
    lz::ui::scripted::QueueAnswer(kTokenPin);
    ProviderPtr deleted;
    ASSERT_TRUE(CryptAcquireContextW(deleted.put(), Lab().container.c_str(), LZ_TOKEN_PROV_W, PROV_RSA_FULL,
                                     CRYPT_DELETEKEYSET))
        << std::hex << GetLastError();
    // With CRYPT_DELETEKEYSET a successful call opens nothing, so there is no provider handle to
    // release.
    EXPECT_FALSE(deleted);
    EXPECT_EQ(PinPrompts(), 1);
    EXPECT_FALSE(AcquireToken(Lab().container));
    // The token itself is still present, so the error speaks of a missing key set and not of a
    // missing card.
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

} // namespace
