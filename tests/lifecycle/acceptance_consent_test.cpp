// acceptPKCS7 in a host that scripts on behalf of untrusted content: every new
// root asks first; a refusal ends the call and keeps what came before it.
#include "enroll_fixture.h"

#include "platform/ui/messagebox.h"
#include "platform/ui/scripted.h"
#include "src/foundation/result_codes.h"
#include "src/runtime/process_flags.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lz::test {
namespace {

namespace scripted = ui::scripted;

// Runs each test with scripted message boxes in place of real ones and with HostSafetyOptions at
// 1, the setting under which acceptPKCS7 asks before it adds a root.
class AcceptConsentTest : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        HostSafetyOptions = 1;
    }
    void TearDown() override
    {
        // The flag outlives the fixture, so it goes back to 0 here, which gtest does even after a
        // failed ASSERT.
        HostSafetyOptions = 0;
        scripted::Reset();
    }

    // Each call uses a new object, so whatever one call leaves for the next is in the stores and
    // not in the object.
    static HRESULT Accept(const Bytes& reply) { return NewEnroll()->acceptPKCS7(Bstr(Base64Text(reply)).get()); }
};

// Upper-case hex pairs with single spaces between them: bytes 0x0A 0xFF give "0A FF". The first
// pair gets no space because text is still empty then.
std::u16string Thumbprint(const Bytes& certificate)
{
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(certificate.data(), certificate.size(), hash);
    std::string text;
    for (unsigned char byte : hash) {
        char pair[4];
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
        text += pair;
    }
    return Utf8ToUtf16(text);
}

// The prompt is compared whole, so any change to its wording or to the fingerprint's format has to
// be made here too.
std::u16string RootPrompt(const std::string& commonName, const Bytes& certificate)
{
    return u"当前网站正在试图将主题为“CN=" + Utf8ToUtf16(commonName) + u"”、SHA-1指纹为" + Thumbprint(certificate) +
           u"的证书安装为受信任的根证书颁发机构，此后本机将信任它签发的所有证书。是否继续？";
}

TEST_F(AcceptConsentTest, ARefusedRootEndsTheCallAndKeepsWhatCameBefore)
{
    const Authority first = MakeRoot("Consent First Root", 0);
    const Authority second = MakeRoot("Consent Second Root", 1);
    const Authority intermediate = MakeIntermediate("Consent Intermediate", first, 2);
    const Bytes reply = CertificatesMessage({intermediate.certificate, first.certificate, second.certificate});
    const std::vector<Bytes> order = MessageOrder(reply);
    // Were a root ahead of the intermediate, the refusal would end the call before the
    // intermediate was stored, and the Ca check below would fail.
    ASSERT_EQ(order[0], intermediate.certificate);

    scripted::QueueAnswer(IDNO);
    EXPECT_EQ(Accept(reply), E_USER_CANCELED);
    EXPECT_EQ(ErrorDescription(), u"User canceled");
    EXPECT_TRUE(StoreHolds(u"Ca", intermediate.certificate)) << "no prompt guards an intermediate";
    EXPECT_FALSE(StoreHolds(u"Root", first.certificate));
    EXPECT_FALSE(StoreHolds(u"Root", second.certificate)) << "nothing after a refusal is looked at";
    auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, RootPrompt("Consent First Root", order[1]));
    EXPECT_EQ(shown[0].caption, u"证书助手");
    // MB_DEFBUTTON2 makes No the default button, so a stray Enter refuses.
    EXPECT_EQ(shown[0].style, MB_YESNO | MB_DEFBUTTON2);

    // Yes to the first and No to the second: the first stays installed.
    scripted::Reset();
    // The answers are used in the order of the boxes: Yes for order[1], No for order[2]. The
    // intermediate takes none.
    scripted::QueueAnswer(IDYES);
    scripted::QueueAnswer(IDNO);
    EXPECT_EQ(Accept(reply), E_USER_CANCELED);
    EXPECT_TRUE(StoreHolds(u"Root", order[1]));
    EXPECT_FALSE(StoreHolds(u"Root", order[2]));
    shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text,
              RootPrompt(order[2] == first.certificate ? "Consent First Root" : "Consent Second Root", order[2]));

    // A root already trusted is not asked about again; a box that cannot be shown
    // refuses with the platform's reason.
    scripted::Reset();
    // With no answer queued the box cannot be shown. order[1] is trusted since the call before, so
    // the one box recorded is for order[2].
    const HRESULT notShown = Accept(reply);
    EXPECT_TRUE(FAILED(notShown));
    EXPECT_NE(notShown, E_USER_CANCELED);
    EXPECT_FALSE(StoreHolds(u"Root", order[2]));
    EXPECT_EQ(scripted::Shown().size(), 1u);

    scripted::QueueAnswer(IDYES);
    EXPECT_EQ(Accept(reply), S_OK);
    EXPECT_TRUE(StoreHolds(u"Root", order[2]));
}

TEST_F(AcceptConsentTest, TheRequestedCertificateAndAnyOutsideSuchAHostGoInUnasked)
{
    const Authority root = MakeRoot("Unasked Root", 1);
    const ComPtr<CertEnroll> enroll = NewEnroll();
    const Bytes request = CreateRequest(*enroll.get());
    const Bytes issued = IssueForRequest(request, root, 300, "Unasked Subject");
    // The root only signs and is not in the message. Accept uses another object than the one that
    // made the request, so the link to the key must come from what createPKCS10 kept outside that
    // object.
    EXPECT_EQ(Accept(CertificatesMessage({issued})), S_OK);
    EXPECT_TRUE(StoredLink(u"My", issued));
    EXPECT_TRUE(scripted::Shown().empty());

    // No answer is queued, so a box here would fail the call as well as appear in Shown.
    HostSafetyOptions = 0;
    EXPECT_EQ(Accept(CertificatesMessage({root.certificate})), S_OK);
    EXPECT_TRUE(StoreHolds(u"Root", root.certificate));
    EXPECT_TRUE(scripted::Shown().empty());
}

} // namespace
} // namespace lz::test
