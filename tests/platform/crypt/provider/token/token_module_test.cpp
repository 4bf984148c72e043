// The module's members with a token: its certificate among MyCertificates linked
// to the token provider, SignMessageByKey with its container, SignMessage and
// DecryptMessage with its key, and an enrollment whose key pair is made on the
// token and whose certificate goes back onto it.
#include "tests/platform/crypt/provider/token/token_lab.h"

#include "tests/lifecycle/enroll_fixture.h"
#include "tests/support/error_description.h"

#include "platform/base/bstr.h"
#include "platform/crypt/message/message_envelope.h"
#include "platform/ui/scripted.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "src/control/control.h"
#include "src/foundation/base64.h"
#include "src/foundation/hex.h"

#include <algorithm>

namespace lz::test {
namespace {

using TokenMembers = TokenTest;

// The getter is passed as a member pointer, so one helper serves the CSP, KeyContainer and Subject
// properties. The text is copied out because the Bstr frees its string on return.
std::u16string Text(Certificate& certificate, HRESULT (Certificate::*getter)(BSTR*))
{
    Bstr text;
    EXPECT_EQ((certificate.*getter)(text.out()), S_OK);
    return std::u16string(text.view());
}

TEST_F(TokenMembers, TheTokenCertificateIsInMyCertificatesAndSignMessageByKeyVerifies)
{
    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    ComPtr<ICertificates> read;
    ASSERT_EQ(control->get_MyCertificates(read.out()), S_OK);
    // Size and CertificateAt are called on the concrete class, hence the cast from the interface.
    // The pointer taken from the list below is a bare one, so read has to stay in scope while it
    // is used.
    auto* certificates = static_cast<Certificates*>(read.get());
    Certificate* onToken = nullptr;
    for (std::size_t i = 0; i < certificates->Size(); ++i)
        if (Text(*certificates->CertificateAt(i), &Certificate::get_CSP) == LZ_TOKEN_PROV_W)
            onToken = certificates->CertificateAt(i);
    ASSERT_TRUE(onToken);
    EXPECT_EQ(Text(*onToken, &Certificate::get_KeyContainer), Lab().container);

    // The answer must be queued before the call that prompts, since the scripted responder answers
    // in place of a user.
    ui::scripted::QueueAnswer(kTokenPin);
    Bstr signature;
    ASSERT_EQ(control->SignMessageByKey(Bstr(LZ_TOKEN_PROV_W).get(), Bstr(Lab().container).get(), ALG_SHA1,
                                        Bstr(u"message").get(), OUTPUT_HEX, PROV_RSA_FULL, AT_SIGNATURE, signature.out()),
              S_OK);
    // Two hex digits stand for a byte, so 512 digits are 256 bytes, the signature length of a
    // 2048-bit RSA key.
    ASSERT_EQ(signature.view().size(), 512u);
    Bytes value;
    // Each pair of digits becomes one byte: "5a" gives 0x5a, which is 90. The order is left alone
    // because the check below takes a big-endian signature.
    for (std::size_t i = 0; i < 512; i += 2)
        value.push_back(static_cast<BYTE>(std::stoul(Utf16ToUtf8(signature.view().substr(i, 2)), nullptr, 16)));
    EXPECT_TRUE(VerifiesUnderCertificate(Lab().certificate, "message", value));
    // Listing the certificates and reading their properties asked for no PIN; the one prompt
    // belongs to the signature.
    EXPECT_EQ(PinPrompts(), 1);

    // A token that is not there is the member's failure, with the platform's code.
    Bstr none;
    ASSERT_EQ(control->SignMessageByKey(Bstr(LZ_TOKEN_PROV_W).get(), Bstr(u"token:0000000000000000:01").get(),
                                        ALG_SHA1, Bstr(u"message").get(), OUTPUT_HEX, PROV_RSA_FULL, AT_SIGNATURE,
                                        none.out()),
              static_cast<HRESULT>(SCARD_E_NO_SMARTCARD));
}

// The token's certificate object from MyCertificates of the control.
ComPtr<Certificate> TokenCertificate(Control& control)
{
    // The ComPtr returned keeps the certificate usable after the collection goes away with this
    // function. It is empty when no certificate names the token provider, so callers test it
    // first.
    ComPtr<ICertificates> read;
    EXPECT_EQ(control.get_MyCertificates(read.out()), S_OK);
    auto* certificates = static_cast<Certificates*>(read.get());
    for (std::size_t i = 0; i < certificates->Size(); ++i)
        if (Text(*certificates->CertificateAt(i), &Certificate::get_CSP) == LZ_TOKEN_PROV_W)
            return ComPtr<Certificate>(certificates->CertificateAt(i));
    return {};
}

// Nothing reports success without the effect: the certificate stays on the token
// and in the personal store, so both members fail and say why.
TEST_F(TokenMembers, RemoveAndRemoveExOfTheTokenCertificateFailAndSayItIsOnAToken)
{
    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    ComPtr<Certificate> certificate = TokenCertificate(*control.get());
    ASSERT_TRUE(certificate);
    constexpr auto kOnToken = static_cast<HRESULT>(SCARD_E_UNSUPPORTED_FEATURE);
    // Both members run on the same object, so the first failure must leave it fit for the second
    // call.
    EXPECT_EQ(certificate->Remove(), kOnToken);
    EXPECT_EQ(ErrorDescription(), u"the certificate is on a token: remove it with the token's own tools");
    EXPECT_EQ(certificate->RemoveEx(VARIANT_FALSE), kOnToken);
    EXPECT_EQ(ErrorDescription(), u"the certificate is on a token: remove it with the token's own tools");
    EXPECT_FALSE(Text(*certificate.get(), &Certificate::get_Subject).empty()); // RemoveEx kept the object whole
    // A new control reads MyCertificates for itself, so the certificate is shown to be in the
    // store still and not just in the first control's objects.
    ComPtr<Control> later;
    ASSERT_EQ(MakeObject<Control>(later), S_OK);
    EXPECT_TRUE(TokenCertificate(*later.get()));
}

// A failing command is recorded without stopping the test, and the output is returned either way.
std::string Openssl(const std::string& arguments)
{
    const CommandResult result = RunCommand("openssl " + arguments);
    EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
    return result.output;
}

// A message openssl enveloped to the token's certificate, as Base64 text.
std::u16string EnvelopedByOpenssl(const std::string& command, const std::string& plain)
{
    const std::string certificate = ScratchPath("token-cert.pem");
    // The lab keeps the certificate as DER, and it is turned into PEM here for the encrypting
    // command.
    Openssl("x509 -inform DER -in '" + Lab().folder + "/cert.der' -out '" + certificate + "'");
    const std::string plainPath = ScratchPath("token-plain.txt");
    const std::string messagePath = ScratchPath("token-message.p7m");
    WriteFile(plainPath, Bytes(plain.begin(), plain.end()));
    // An smime command takes the recipient's certificate as a bare last argument, and this default
    // serves it.
    std::string recipient = certificate;
    // A cms command is written as "options|recipient options", and the bar must be there even with
    // nothing after it. For "cms -encrypt -aes128 -binary|-keyopt rsa_padding_mode:oaep" the tail
    // becomes "-recip 'cert' -keyopt rsa_padding_mode:oaep". The key option has to follow -recip,
    // because openssl applies it to the recipient named before it.
    if (command.rfind("cms", 0) == 0) recipient = "-recip '" + certificate + "' " + command.substr(command.find('|') + 1);
    // Without a bar, find gives npos and substr keeps the whole command, which is the smime case.
    Openssl(command.substr(0, command.find('|')) + " -outform DER -in '" + plainPath + "' -out '" + messagePath +
            "' " + recipient);
    const Bytes message = ReadFile(messagePath);
    return Utf8ToUtf16(Base64Encode(std::span<const BYTE>(message)));
}

HRESULT Decrypt(Control& control, const std::u16string& message, std::u16string& plain)
{
    Bstr opened;
    const HRESULT hr = control.DecryptMessage(Bstr(message).get(), INPUT_BASE64, opened.out());
    // The text is overwritten on failure too, so a caller that expects an error can check that no
    // plain text came out.
    plain = std::u16string(opened.view());
    return hr;
}

TEST_F(TokenMembers, SignMessageAndDecryptMessageUseTheTokenKeyAfterOnePin)
{
    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    ComPtr<Certificate> certificate = TokenCertificate(*control.get());
    ASSERT_TRUE(certificate);

    ui::scripted::QueueAnswer(kTokenPin);
    // With a spare answer waiting, a needless second prompt would succeed quietly and show up only
    // in the count at the end.
    ui::scripted::QueueAnswer(kTokenPin); // would be taken by a second prompt
    Bstr signature;
    ASSERT_EQ(certificate->SignMessage(Bstr(u"abc").get(), OUTPUT_HEX, signature.out()), S_OK);
    const ByteBuffer der = HexDecode(Utf16ToUtf8(signature.view()));
    WriteFile(ScratchPath("token-signed.p7s"), Bytes(der.bytes().begin(), der.bytes().end()));
    WriteFile(ScratchPath("token-content.txt"), Bytes{'a', 'b', 'c'});
    // Here -noverify skips the check of the certificate's chain but not that of the signature. The
    // content comes from its own file, and -binary keeps openssl from changing its line ends.
    Openssl("smime -verify -noverify -binary -inform DER -in '" + ScratchPath("token-signed.p7s") + "' -content '" +
            ScratchPath("token-content.txt") + "' -out /dev/null");

    // PKCS#1 v1.5 and OAEP key transport, each opened on the token.
    for (const char* command : {"smime -encrypt -des3 -binary", "cms -encrypt -aes256 -binary|",
                                "cms -encrypt -aes128 -binary|-keyopt rsa_padding_mode:oaep",
                                "cms -encrypt -aes256 -binary|-keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256 "
                                "-keyopt rsa_mgf1_md:sha256"}) {
        SCOPED_TRACE(command);
        // The command is part of the text, so each message has its own plain text and the result
        // of one cannot pass for another's.
        const std::string text = std::string("for the token: ") + command;
        std::u16string plain;
        EXPECT_EQ(Decrypt(*control.get(), EnvelopedByOpenssl(command, text), plain), S_OK);
        EXPECT_EQ(plain, Utf8ToUtf16(text));
    }
    // One signature and four decryptions ran on a single PIN, across the certificate object and
    // the control.
    EXPECT_EQ(PinPrompts(), 1);
}

TEST_F(TokenMembers, PinFailuresAndARemovedTokenGiveTheSmartCardErrorsThroughSignMessageAndDecryptMessage)
{
    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    ComPtr<Certificate> certificate = TokenCertificate(*control.get());
    ASSERT_TRUE(certificate);
    // Enveloping needs only the certificate, so this neither prompts nor uses the token's key.
    const std::u16string message = EnvelopedByOpenssl("smime -encrypt -des3 -binary", "secret");
    struct Case {
        const char* answer;
        DWORD error;
    };
    for (const Case& failing : {Case{"PIN:0000", SCARD_W_WRONG_CHV}, Case{"CANCEL", SCARD_W_CANCELLED_BY_USER}}) {
        SCOPED_TRACE(failing.answer);
        // One answer serves one prompt, so it is queued again before the decryption below.
        ui::scripted::QueueAnswer(failing.answer);
        Bstr signature;
        EXPECT_EQ(certificate->SignMessage(Bstr(u"abc").get(), OUTPUT_BASE64, signature.out()),
                  static_cast<HRESULT>(failing.error));
        // A failed call must leave the output string null, not half filled.
        EXPECT_FALSE(signature.get());
        ui::scripted::QueueAnswer(failing.answer);
        std::u16string plain;
        EXPECT_EQ(Decrypt(*control.get(), message, plain), static_cast<HRESULT>(failing.error));
        EXPECT_TRUE(plain.empty());
    }
    // Two answers, each for a signature and a decryption, make four prompts: a wrong or cancelled
    // PIN is not remembered, and each call asks anew.
    EXPECT_EQ(PinPrompts(), 4);

    // The right PIN still works after the failures, so the later errors are due to the token's
    // removal alone.
    ui::scripted::QueueAnswer(kTokenPin);
    std::u16string plain;
    ASSERT_EQ(Decrypt(*control.get(), message, plain), S_OK);
    EXPECT_EQ(plain, u"secret");

    // Taken away: the certificate object kept from before cannot reach its key, and
    // the personal store no longer shows a key for the message.
    const std::string serial(Lab().container.begin() + 6, Lab().container.end() - 7);
    // The serial is cut out of the container name by position, without the first six characters
    // ("token:") and the last seven. A change to the form of that name has to be followed here.
    const CommandResult removed = RunCommand("softhsm2-util --delete-token --serial " + serial);
    ASSERT_EQ(removed.status, 0) << removed.output;
    Bstr signature;
    EXPECT_EQ(certificate->SignMessage(Bstr(u"abc").get(), OUTPUT_BASE64, signature.out()),
              static_cast<HRESULT>(SCARD_E_NO_SMARTCARD));
    // The error differs from the signature's because decryption starts from the message and looks
    // for a matching certificate with a key, while the kept object already names its container.
    EXPECT_EQ(Decrypt(*control.get(), message, plain), static_cast<HRESULT>(CRYPT_E_NO_DECRYPT_CERT));
    // The correct PIN was the fifth prompt. Neither call after the removal asked for one.
    EXPECT_EQ(PinPrompts(), 5);
}

TEST_F(TokenMembers, EnrollmentMakesTheKeyOnTheTokenAndTheAcceptedCertificateIsLinkedAndWrittenThere)
{
    ComPtr<CertEnroll> enroll = NewEnroll();
    // The provider has to be chosen before the request is created, as that step makes the key
    // pair.
    ASSERT_EQ(enroll->put_ProviderName(Bstr(LZ_TOKEN_PROV_W).get()), S_OK);
    ui::scripted::QueueAnswer(kTokenPin);
    const Bytes request = CreateRequest(*enroll.get());
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(PinPrompts(), 1);
    Bstr container;
    // The test gave no container name, so it reads back the one the enrollment used and looks for
    // it on the token, in the link and when signing.
    ASSERT_EQ(enroll->get_ContainerName(container.out()), S_OK);

    // The new pair is on the token, under the name it was made with.
    const auto tokens = TokenSummaries();
    // One pair has to meet all the conditions at once: the label, a private key and 2048 bits.
    // Keys from other tests may lie on the same token.
    bool onToken = false;
    for (const TokenSummary& token : tokens)
        for (const TokenKeyPairSummary& pair : token.keyPairs)
            onToken = onToken || (pair.label == container.view() && pair.hasPrivateKey && pair.bits == 2048);
    EXPECT_TRUE(onToken);

    const Authority root = MakeRoot("LZ Token Enrollment Root");
    const Bytes issued = IssueForRequest(request, root, 7, "LZ Token Enrolled");
    // The message carries the root beside the issued certificate, so the enrollment has to pick
    // out the one that belongs to its request.
    ASSERT_EQ(enroll->acceptPKCS7(Bstr(Base64Text(CertificatesMessage({issued, root.certificate}))).get()), S_OK);
    const std::optional<KeyProviderInfo> link = StoredLink(u"My", issued);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->providerName, LZ_TOKEN_PROV_W);
    EXPECT_EQ(link->containerName, container.view());

    // Written onto the token beside its key pair, and shown once in My.
    bool written = false;
    // The token is listed again, since the earlier summaries were taken before the certificate was
    // accepted.
    for (const TokenSummary& token : TokenSummaries())
        for (const TokenCertificateSummary& certificate : token.certificates)
            written = written || certificate.subject == "/CN=LZ Token Enrolled";
    EXPECT_TRUE(written);
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My");
    // The certificate is now both linked in My and present on the token, so it could be listed
    // twice. The loop runs to the end to count each match, and that also leaves no context to
    // free.
    int copies = 0;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(my, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(my, certificate))
        copies += Bytes(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded) == issued;
    CertCloseStore(my, 0);
    EXPECT_EQ(copies, 1);

    // The linked key signs on the token without another prompt.
    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    Bstr signature;
    // No PIN is queued for this call: it relies on the one given when the key pair was made, and
    // the count below must stay at one.
    EXPECT_EQ(control->SignMessageByKey(Bstr(LZ_TOKEN_PROV_W).get(), container.get(), ALG_SHA1, Bstr(u"message").get(),
                                        OUTPUT_HEX, PROV_RSA_FULL, AT_SIGNATURE, signature.out()),
              S_OK);
    EXPECT_EQ(PinPrompts(), 1);
}

} // namespace
} // namespace lz::test
