// The module's members with a token: its certificate among MyCertificates linked
// to the token provider, SignMessageByKey with its container, and an enrollment
// whose key pair is made on the token and whose certificate goes back onto it.
#include "tests/platform/crypt/provider/token/token_lab.h"

#include "tests/lifecycle/enroll_fixture.h"

#include "platform/base/bstr.h"
#include "platform/ui/scripted.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "src/control/control.h"
#include "src/foundation/hex.h"

#include <algorithm>

namespace lz::test {
namespace {

using TokenMembers = TokenTest;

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
    auto* certificates = static_cast<Certificates*>(read.get());
    Certificate* onToken = nullptr;
    for (std::size_t i = 0; i < certificates->Size(); ++i)
        if (Text(*certificates->CertificateAt(i), &Certificate::get_CSP) == LZ_TOKEN_PROV_W)
            onToken = certificates->CertificateAt(i);
    ASSERT_TRUE(onToken);
    EXPECT_EQ(Text(*onToken, &Certificate::get_KeyContainer), Lab().container);

    ui::scripted::QueueAnswer(kTokenPin);
    Bstr signature;
    ASSERT_EQ(control->SignMessageByKey(Bstr(LZ_TOKEN_PROV_W).get(), Bstr(Lab().container).get(), ALG_SHA1,
                                        Bstr(u"message").get(), OUTPUT_HEX, PROV_RSA_FULL, AT_SIGNATURE, signature.out()),
              S_OK);
    ASSERT_EQ(signature.view().size(), 512u);
    Bytes value;
    for (std::size_t i = 0; i < 512; i += 2)
        value.push_back(static_cast<BYTE>(std::stoul(Utf16ToUtf8(signature.view().substr(i, 2)), nullptr, 16)));
    EXPECT_TRUE(VerifiesUnderCertificate(Lab().certificate, "message", value));
    EXPECT_EQ(PinPrompts(), 1);

    // A token that is not there is the member's failure, with the platform's code.
    Bstr none;
    ASSERT_EQ(control->SignMessageByKey(Bstr(LZ_TOKEN_PROV_W).get(), Bstr(u"token:0000000000000000:01").get(),
                                        ALG_SHA1, Bstr(u"message").get(), OUTPUT_HEX, PROV_RSA_FULL, AT_SIGNATURE,
                                        none.out()),
              static_cast<HRESULT>(SCARD_E_NO_SMARTCARD));
}

TEST_F(TokenMembers, EnrollmentMakesTheKeyOnTheTokenAndTheAcceptedCertificateIsLinkedAndWrittenThere)
{
    ComPtr<CertEnroll> enroll = NewEnroll();
    ASSERT_EQ(enroll->put_ProviderName(Bstr(LZ_TOKEN_PROV_W).get()), S_OK);
    ui::scripted::QueueAnswer(kTokenPin);
    const Bytes request = CreateRequest(*enroll.get());
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(PinPrompts(), 1);
    Bstr container;
    ASSERT_EQ(enroll->get_ContainerName(container.out()), S_OK);

    // The new pair is on the token, under the name it was made with.
    const auto tokens = TokenSummaries();
    bool onToken = false;
    for (const TokenSummary& token : tokens)
        for (const TokenKeyPairSummary& pair : token.keyPairs)
            onToken = onToken || (pair.label == container.view() && pair.hasPrivateKey && pair.bits == 2048);
    EXPECT_TRUE(onToken);

    const Authority root = MakeRoot("LZ Token Enrollment Root");
    const Bytes issued = IssueForRequest(request, root, 7, "LZ Token Enrolled");
    ASSERT_EQ(enroll->acceptPKCS7(Bstr(Base64Text(CertificatesMessage({issued, root.certificate}))).get()), S_OK);
    const std::optional<KeyProviderInfo> link = StoredLink(u"My", issued);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->providerName, LZ_TOKEN_PROV_W);
    EXPECT_EQ(link->containerName, container.view());

    // Written onto the token beside its key pair, and shown once in My.
    bool written = false;
    for (const TokenSummary& token : TokenSummaries())
        for (const TokenCertificateSummary& certificate : token.certificates)
            written = written || certificate.subject == "/CN=LZ Token Enrolled";
    EXPECT_TRUE(written);
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My");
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
    EXPECT_EQ(control->SignMessageByKey(Bstr(LZ_TOKEN_PROV_W).get(), container.get(), ALG_SHA1, Bstr(u"message").get(),
                                        OUTPUT_HEX, PROV_RSA_FULL, AT_SIGNATURE, signature.out()),
              S_OK);
    EXPECT_EQ(PinPrompts(), 1);
}

} // namespace
} // namespace lz::test
