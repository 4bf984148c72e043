// SignMessageByKey: bare PKCS#1 signatures with a named key container, their
// encodings, and the failure of each step.
#include "platform/base/openssl_handles.h"
#include "platform/com/errorinfo.h"
#include "platform/crypt/provider/provider_handles.h"
#include "platform/ui/scripted.h"
#include "src/control/control.h"
#include "src/crypto/raw_key_signing.h"
#include "src/foundation/base64.h"
#include "src/foundation/hex.h"
#include "src/foundation/result_codes.h"
#include "src/runtime/process_flags.h"
#include "tests/support/error_description.h"
#include "tests/support/keys_fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace lz {
namespace {

using Bytes = std::vector<BYTE>;

// The bytes are reversed in place, so each pair is copied out of the table first. With an odd
// count the middle byte stays: {1, 2, 3} becomes {3, 2, 1}. Zero and one byte are left as they
// are.
TEST(ReverseBytesTest, SwapsAroundTheMiddle)
{
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}};
    for (auto [bytes, reversed] : cases) {
        ReverseBytes(bytes.data(), bytes.size());
        EXPECT_EQ(bytes, reversed);
    }
}

using test::ErrorDescription;

// A container with a 1024-bit signature key pair only, and its public key.
class RawSignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The upper 16 bits of the flags carry the key length, so 1024 is shifted up beside the
        // exportable flag. A 1024-bit key gives signatures of 128 bytes.
        const ProviderPtr provider =
            test::NewContainerWithKey(kContainerName, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, MS_STRONG_PROV_W);
        ASSERT_TRUE(provider);
        // The public key is moved into OpenSSL, so signatures are checked by other code than the
        // provider that made them.
        publicKey_ = test::PublicKeyOf(test::ExportedPublicKeyDer(provider.get(), AT_SIGNATURE));
        ASSERT_TRUE(publicKey_);
    }
    static void TearDownTestSuite() { publicKey_.reset(); }

    // Each test gets a new control, so a language set in one does not carry into the next.
    void SetUp() override { ASSERT_EQ(MakeObject<Control>(control_), S_OK); }

    // Signs through the control with the suite's container unless told otherwise. The algorithm
    // and options are plain numbers so that tests can pass values such as 3 that the control must
    // refuse. The options add up: 1 for Base64 input, 2 for hexadecimal input, 4 for Base64
    // output, 8 for hexadecimal output, 32 for UTF-8.
    HRESULT Sign(LONG algorithm, const std::u16string& message, LONG opt, Bstr& signature,
                 const char16_t* container = kContainerName.c_str(), LONG keySpec = AT_SIGNATURE)
    {
        return control_->SignMessageByKey(Bstr(MS_STRONG_PROV_W).get(), Bstr(container).get(),
                                          static_cast<ALGORITHM_ID>(algorithm), Bstr(message).get(),
                                          static_cast<OPTION>(opt), PROV_RSA_FULL, keySpec, signature.out());
    }

    // EVP_DigestVerify can return a negative number for an error as well as 0 for a mismatch, so
    // only a result of exactly 1 counts. For an RSA key the default padding is PKCS#1 v1.5, the
    // form the control produces.
    static bool Verifies(const EVP_MD* digest, const std::string& data, const ByteBuffer& signature)
    {
        lz::EvpMdContextPtr context(EVP_MD_CTX_new());
        return EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, publicKey_.get()) == 1 &&
               EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    }

    static inline const std::u16string kContainerName = test::FreshContainerName("raw-sign");
    static inline test::PkeyPtr publicKey_;
    ComPtr<Control> control_;
};

TEST_F(RawSignTest, EachAlgorithmVerifiesInHexAndBase64)
{
    const std::string data = "text to sign";
    for (const auto& [algorithm, digest] : {std::pair{1, EVP_md5()}, std::pair{2, EVP_sha1()}}) {
        Bstr hex;
        ASSERT_EQ(Sign(algorithm, u"text to sign", 8, hex), S_OK) << Utf16ToUtf8(ErrorDescription());
        // 128 signature bytes make 256 hexadecimal digits.
        ASSERT_EQ(hex.length(), 256u);
        const ByteBuffer signature = HexDecode(Utf16ToUtf8(hex.view()));
        // CryptoAPI produces RSA signatures with the lowest byte first, while OpenSSL expects the
        // highest first. The decoded text goes to OpenSSL unchanged, so the control must already
        // have turned the bytes round.
        EXPECT_TRUE(Verifies(digest, data, signature)) << algorithm;

        Bstr base64;
        ASSERT_EQ(Sign(algorithm, u"text to sign", 4, base64), S_OK);
        // PKCS#1 v1.5 signing has no random part, so a second signature over the same text has the
        // same bytes and the two encodings can be compared.
        EXPECT_EQ(Base64Decode(Utf16ToUtf8(base64.view())), signature);
    }
}

TEST_F(RawSignTest, InputOptionsChooseTheBytesSigned)
{
    // Since equal input gives equal signatures, comparing the texts shows whether two calls signed
    // the same bytes. Every call uses algorithm 2 and Base64 output.
    const auto signature = [&](const std::u16string& message, LONG opt) {
        Bstr result;
        EXPECT_EQ(Sign(2, message, opt, result), S_OK);
        return std::u16string(result.view());
    };
    // UTF-8 and the ANSI code page differ outside ASCII only.
    EXPECT_NE(signature(u"签名é", 4), signature(u"签名é", 36));
    // 36 is 32 | 4, that is UTF-8 with Base64 output. For ASCII text it changes nothing.
    EXPECT_EQ(signature(u"plain", 4), signature(u"plain", 36));
    // Base64 and hexadecimal input are decoded first.
    EXPECT_EQ(signature(u"cGxhaW4=", 5), signature(u"plain", 4));
    // 6 is 4 | 2: the digits 70 6c 61 69 6e are decoded to the five bytes of "plain" before
    // signing.
    EXPECT_EQ(signature(u"706c61696e", 6), signature(u"plain", 4));
    Bstr utf8;
    // The letter U+00E9 becomes the two bytes C3 A9 in UTF-8, and the signature must verify over
    // exactly those.
    ASSERT_EQ(Sign(1, u"é", 32 | 8, utf8), S_OK);
    EXPECT_TRUE(Verifies(EVP_md5(), "\xC3\xA9", HexDecode(Utf16ToUtf8(utf8.view()))));
}

TEST_F(RawSignTest, FailuresLeaveNoTextAndTheirRecord)
{
    struct Case {
        LONG algorithm;
        const char16_t* container;
        LONG keySpec;
        HRESULT code;
        const char16_t* description;
    };
    // The algorithms 3 and 0 lie just outside the supported 1 and 2. The last case opens the
    // container without trouble but asks for its key exchange key, which it does not have, so the
    // failure comes from the signing step and not from acquiring the context.
    const Case cases[] = {
        {3, kContainerName.c_str(), AT_SIGNATURE, MakeHresult(0x80000257), u"no supported alg."},
        {0, kContainerName.c_str(), AT_SIGNATURE, MakeHresult(0x80000257), u"no supported alg."},
        {2, u"raw-sign-missing", AT_SIGNATURE, MakeHresult(NTE_BAD_KEYSET), u"crypt acquire context err."},
        {1, kContainerName.c_str(), AT_KEYEXCHANGE, MakeHresult(NTE_NO_KEY), u"crypt sign hash err."},
    };
    for (const Case& c : cases) {
        Bstr signature;
        EXPECT_EQ(Sign(c.algorithm, u"text", 4, signature, c.container, c.keySpec), c.code) << c.algorithm;
        EXPECT_EQ(signature.get(), nullptr); // the empty text

        EXPECT_EQ(ErrorDescription(), c.description);
    }
    // Without a place for the result the call fails with E_POINTER, although the other pointers
    // are null too.
    EXPECT_EQ(control_->SignMessageByKey(nullptr, nullptr, ALG_SHA1, nullptr, OPTION(4), 1, 2, nullptr), E_POINTER);
}

// The platform would take the name up to the NUL and sign with that container.
TEST_F(RawSignTest, AContainerNameWithANulIsRefused)
{
    Bstr signature;
    // The NUL is appended as a single character, and the name is handed on below as a view with
    // its length; a plain C string would stop at the NUL and lose "-other".
    const std::u16string cut = kContainerName + u'\0' + u"-other";
    EXPECT_EQ(control_->SignMessageByKey(Bstr(MS_STRONG_PROV_W).get(), Bstr(std::u16string_view(cut)).get(),
                                         ALG_SHA1, Bstr(u"text").get(), OPTION(4), PROV_RSA_FULL, AT_SIGNATURE,
                                         signature.out()),
              MakeHresult(NTE_BAD_KEYSET_PARAM));
    EXPECT_EQ(signature.get(), nullptr);
    EXPECT_EQ(ErrorDescription(), u"crypt acquire context err.");
}

// Where the host guard asks, the sign-confirmation dialog shows the text first.
class GuardedRawSignTest : public RawSignTest {
protected:
    // The base class makes the control first. The guard is switched on last, once the scripted
    // dialogs are in place to answer it.
    void SetUp() override
    {
        RawSignTest::SetUp();
        ui::scripted::Use();
        ui::scripted::Reset();
        HostSafetyOptions = 1;
    }
    void TearDown() override
    {
        // The option is shared by the whole process, so leaving it set would make later tests ask
        // for confirmation too.
        HostSafetyOptions = 0;
        ui::scripted::Reset();
    }
};

TEST_F(GuardedRawSignTest, OnlyAnAcceptedDialogSigns)
{
    Bstr signature;
    // The empty string queues no answer at all, and an unanswered dialog must count as a refusal
    // just like Cancel and closing.
    for (const char* answer : {"IDCANCEL", "CLOSE", ""}) {
        SCOPED_TRACE(answer);
        if (*answer) ui::scripted::QueueAnswer(answer);
        EXPECT_EQ(Sign(2, u"pay 100", 4, signature), E_USER_CANCELED);
        EXPECT_EQ(signature.get(), nullptr);
        EXPECT_EQ(ErrorDescription(), u"User canceled");
    }
    ui::scripted::QueueAnswer("IDOK");
    ASSERT_EQ(Sign(2, u"pay 100", 8, signature), S_OK);
    EXPECT_TRUE(Verifies(EVP_sha1(), "pay 100", HexDecode(Utf16ToUtf8(signature.view()))));

    // Encoded data is not shown; the control's language chooses the template.
    ASSERT_EQ(control_->put_LangCode(Bstr(u"EN").get()), S_OK);
    // 5 is 4 | 1, so the input is Base64. It decodes to "pay 100", but the dialog must show the
    // notice and not the text.
    ui::scripted::QueueAnswer("IDOK");
    ASSERT_EQ(Sign(2, u"cGF5IDEwMA==", 5, signature), S_OK);
    // Only what stands before a NUL would show, and all of it is signed.
    ui::scripted::QueueAnswer("IDCANCEL");
    // The literal is split after \0 because the digits that follow would otherwise be read as part
    // of the octal escape. The length 20 is 5 characters, the NUL and 14 more.
    EXPECT_EQ(Sign(2, std::u16string(u"pay 1\0" u"000 to Mallory", 20), 4, signature), E_USER_CANCELED);

    const auto shown = ui::scripted::Shown();
    // Three refusals, one accepted text, one encoded input and one text with a NUL make six
    // dialogs, so indexes 3 to 5 are the last three.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[3].templateId, 201);
    ASSERT_EQ(shown[3].edits.size(), 1u);
    EXPECT_EQ(shown[3].edits[0].second, u"pay 100");
    // Template 202 replaces 201 because LangCode was set to EN between the two calls.
    EXPECT_EQ(shown[4].templateId, 202);
    ASSERT_EQ(shown[4].edits.size(), 1u);
    EXPECT_EQ(shown[4].edits[0].second, u"待签名数据不是明文数据，无法显示");
    ASSERT_EQ(shown[5].edits.size(), 1u);
    // The notice stands in for the whole text, so the user is never shown just "pay 1" for a
    // longer message.
    EXPECT_EQ(shown[5].edits[0].second, u"待签名数据不是明文数据，无法显示");
}

} // namespace
} // namespace lz
