// createPKCS10: the request made from the template, the key pair behind it, the
// record of the key pair, and the failure sites a script can reach.
#include "tests/support/request_attributes.h"
#include "enroll_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/crypt/provider/provider_handles.h"
#include "platform/registry/registry.h"
#include "src/foundation/base64.h"
#include "src/foundation/code_page_text.h"
#include "src/lifecycle/request_template.h"
#include "tests/support/openssl_der.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <ctime>

namespace lz::test {
namespace {

// The text has the shape: 'x' a lower-case hexadecimal digit, '9' a decimal
// digit, any other character itself.
bool HasShape(const std::string& text, const std::string& shape)
{
    // Equal lengths are required first, which lets the loop index both texts with the same
    // position and rules out trailing characters.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Since 'x' and '9' are wildcards, a shape cannot demand these two characters literally;
        // the dashes, colons and blanks used below stand for themselves.
        const bool fits = shape[i] == 'x'   ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                          : shape[i] == '9' ? c >= '0' && c <= '9'
                                            : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

// What a request is made of, read with OpenSSL.
struct ParsedRequest {
    // The defaults describe a request that could not be read, so a failed parse makes the callers'
    // expectations fail without a separate error path.
    bool verifies = false;
    int keyBits = 0;
    std::string signatureAlgorithm;
    Bytes subject;
};

ParsedRequest Parse(const Bytes& der)
{
    ParsedRequest parsed;
    // d2i_X509_REQ advances the pointer it is given, so it gets a copy and not the start of the
    // buffer itself.
    const unsigned char* cursor = der.data();
    const lz::X509ReqPtr request(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size())));
    if (!request) return parsed;
    const lz::EvpPkeyPtr key(X509_REQ_get_pubkey(request.get()));
    // The request is checked against the key it carries, which shows that the matching private key
    // signed it. The comparison with 1 matters because OpenSSL can also return a negative value on
    // error.
    parsed.verifies = X509_REQ_verify(request.get(), key.get()) == 1;
    parsed.keyBits = EVP_PKEY_get_bits(key.get());
    parsed.signatureAlgorithm = OBJ_nid2sn(X509_REQ_get_signature_nid(request.get()));
    parsed.subject = lz::test::DerOf(i2d_X509_NAME, X509_REQ_get_subject_name(request.get()));
    return parsed;
}

// The subject CN "orvak_enroll" as a BMPString.
Bytes ExpectedSubject()
{
    // The prefix ends with the length of the text, 0x18 or 24 bytes: the 12 characters at two
    // bytes each. A name of another length would need new length bytes here.
    Bytes subject = BytesFromHex("30233121301f06035504031e18");
    for (const char c : std::string("orvak_enroll")) {
        // BMPString puts the high byte first, and it is zero for these ASCII letters.
        subject.push_back(0);
        subject.push_back(static_cast<std::uint8_t>(c));
    }
    return subject;
}

std::string RecordText(HKEY key, const char* name, DWORD expectedType = REG_SZ)
{
    DWORD type = 0;
    char data[512] = {};
    // On input the size of the buffer, on output the number of bytes stored. A value longer than
    // 512 bytes makes the query fail instead of being cut.
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS) << name;
    EXPECT_EQ(type, expectedType) << name;
    // The full stored byte count is kept and no terminator is trimmed. A value that compares equal
    // to a plain text was therefore stored without a closing zero byte.
    return std::string(data, size);
}

DWORD RecordNumber(HKEY key, const char* name)
{
    DWORD type = 0;
    // Starts at zero so that a failed query returns a defined number after the expectation has
    // been reported.
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD) << name;
    return value;
}

// Takes the getter as a member pointer so that one helper serves the names a request fills in. The
// text is copied into a string before the Bstr that received it is freed.
std::u16string Setting(CertEnroll& enroll, HRESULT (CertEnroll::*getter)(BSTR*))
{
    Bstr text;
    EXPECT_EQ((enroll.*getter)(text.out()), S_OK);
    return std::u16string(text.view());
}

// The template is a complete signed request in its own right. Its subject, attributes and
// signature algorithm are checked again on created requests below, while the key length there
// depends on the settings.
TEST(RequestTemplateTest, IsTheFixedVerifiableRequest)
{
    const std::span<const BYTE> bytes = RequestTemplate();
    const Bytes der(bytes.begin(), bytes.end());
    ASSERT_EQ(der.size(), 758u);
    const ParsedRequest parsed = Parse(der);
    EXPECT_TRUE(parsed.verifies);
    EXPECT_EQ(parsed.keyBits, 1024);
    EXPECT_EQ(parsed.signatureAlgorithm, "RSA-MD5");
    EXPECT_EQ(parsed.subject, ExpectedSubject());
    EXPECT_TRUE(Contains(der, BytesFromHex(kEnrollmentAttributesHex)));
}

TEST(CreateRequestTest, NewKeyPairInTheDefaultProviderWithItsRecord)
{
    const ComPtr<CertEnroll> enroll = NewEnroll();
    // Taken before the request is made, as the lower bound for the time in the record.
    const std::time_t before = std::time(nullptr);
    const Bytes request = CreateRequest(*enroll.get());
    ASSERT_FALSE(request.empty());

    // A fresh UUID names the container; the provider's own name is filled in.
    const std::u16string container = Setting(*enroll.get(), &CertEnroll::get_ContainerName);
    EXPECT_TRUE(HasShape(Utf16ToUtf8(container), "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")) << Utf16ToUtf8(container);
    const std::u16string provider = Setting(*enroll.get(), &CertEnroll::get_ProviderName);
    DWORD size = 0;
    // The first call reports the size in bytes, terminator included, hence the division by the
    // unit size. The comparison goes through c_str() to leave that terminator out.
    ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_USER_DEFAULT, nullptr, &size));
    std::u16string defaultName(size / sizeof(char16_t), u'\0');
    ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_USER_DEFAULT, defaultName.data(), &size));
    EXPECT_EQ(provider, defaultName.c_str());

    const ParsedRequest parsed = Parse(request);
    EXPECT_TRUE(parsed.verifies);
    EXPECT_EQ(parsed.keyBits, static_cast<int>(RSA_DEFAULT_KEY_BITS));
    EXPECT_EQ(parsed.signatureAlgorithm, "RSA-MD5");
    EXPECT_EQ(parsed.subject, ExpectedSubject());
    EXPECT_TRUE(Contains(request, BytesFromHex(kEnrollmentAttributesHex)));

    // The signature key pair is in the container, exportable.
    ProviderPtr opened;
    // Flags of zero open an existing container and never create one, so success here proves that
    // the request left the container behind.
    ASSERT_TRUE(CryptAcquireContextW(opened.put(), container.c_str(), provider.c_str(), PROV_RSA_FULL, 0));
    KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(opened.get(), AT_SIGNATURE, key.put()));
    DWORD permissions = 0;
    DWORD permissionsSize = sizeof permissions;
    ASSERT_TRUE(
        CryptGetKeyParam(key.get(), KP_PERMISSIONS, reinterpret_cast<BYTE*>(&permissions), &permissionsSize, 0));
    EXPECT_TRUE(permissions & CRYPT_EXPORT);

    // The record: six values, named by the hash of the request's public key.
    const std::string hash = RecordHash(RequestPublicKey(request));
    lz::RegistryKeyPtr record;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, RecordPath(hash).c_str(), 0, KEY_READ, record.put()), ERROR_SUCCESS);
    EXPECT_EQ(RecordText(record.get(), "ProviderName"), Utf16ToUtf8(provider));
    EXPECT_EQ(RecordText(record.get(), "ContainerName"), Utf16ToUtf8(container));
    EXPECT_EQ(RecordNumber(record.get(), "KeySpec"), AT_SIGNATURE);
    EXPECT_EQ(RecordNumber(record.get(), "ProviderType"), PROV_RSA_FULL);
    EXPECT_EQ(RecordText(record.get(), "PublicKeyHash"), hash);
    const std::string written = RecordText(record.get(), "GenTime");
    record.reset();
    ASSERT_TRUE(HasShape(written, "9999-99-99 99:99:99")) << written;
    std::tm fields{};
    strptime(written.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
    // strptime does not determine daylight saving time; -1 makes mktime work it out for that date,
    // where a fixed 0 could shift the result by an hour.
    fields.tm_isdst = -1;
    const std::time_t writtenAt = std::mktime(&fields); // local time, as written
    // The record holds whole seconds, so one second of slack is allowed at either end.
    EXPECT_GE(writtenAt, before - 1);
    EXPECT_LE(writtenAt, std::time(nullptr) + 1);
}

TEST(CreateRequestTest, SecondNewKeyPairInTheSameContainerFailsAtSite458)
{
    const ComPtr<CertEnroll> enroll = NewEnroll();
    (void)CreateRequest(*enroll.get());
    Bstr request;
    // The first call wrote its generated container name back into the object, so the second tries
    // to create a container that exists. The new key path does not fall back to opening it.
    EXPECT_EQ(enroll->createPKCS10(nullptr, nullptr, request.out()), MakeHresult(0x80081013));
    EXPECT_EQ(request.get(), nullptr);
    // The description is built from the four-digit site, the message, the code returned to the
    // caller and, in brackets, the code underneath. Here the latter is NTE_EXISTS.
    EXPECT_EQ(ErrorDescription(), u"0458:创建新密钥容器错误:0x80081013(8009000f)");
}

TEST(CreateRequestTest, ExistingKeySetNeedsBothNames)
{
    // The container name is missing in both rounds, and naming a provider does not make up for it.
    // The code in brackets is zero, unlike in the failures that carry a provider's error.
    for (const char16_t* provider : {u"", MS_STRONG_PROV_W}) {
        const ComPtr<CertEnroll> enroll = NewEnroll();
        ASSERT_EQ(enroll->put_UseExistingKeySet(1), S_OK);
        ASSERT_EQ(enroll->put_ProviderName(Bstr(provider).get()), S_OK);
        Bstr request;
        EXPECT_EQ(enroll->createPKCS10(nullptr, nullptr, request.out()), MakeHresult(0x800810A1));
        EXPECT_EQ(ErrorDescription(), u"0409:ProviderName, ContainerName没有正确设置:0x800810a1(00000000)");
        // Nothing was created: the container name stays empty.
        EXPECT_EQ(Setting(*enroll.get(), &CertEnroll::get_ContainerName), u"");
    }
}

TEST(CreateRequestTest, ExistingKeySetSignsWithTheKeyPairAlreadyThere)
{
    const ComPtr<CertEnroll> first = NewEnroll();
    // The upper 16 bits hold the key length, 0x0400 being 1024, and the lowest bit asks for an
    // exportable key.
    ASSERT_EQ(first->put_GenKeyFlags(0x04000001), S_OK); // 1024 bits, exportable
    const Bytes original = CreateRequest(*first.get());
    EXPECT_EQ(Parse(original).keyBits, 1024);
    const std::string hash = RecordHash(RequestPublicKey(original));
    // Removed so that finding the record at the end proves that the second request wrote it again,
    // rather than that the first one's was left over.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, RecordPath(hash).c_str()), ERROR_SUCCESS);

    const ComPtr<CertEnroll> again = NewEnroll();
    ASSERT_EQ(again->put_UseExistingKeySet(1), S_OK);
    // Both names are read back from the first object, which filled them in itself; with either one
    // missing, the call would stop at the check in the test above.
    ASSERT_EQ(again->put_ContainerName(Bstr(Setting(*first.get(), &CertEnroll::get_ContainerName)).get()), S_OK);
    ASSERT_EQ(again->put_ProviderName(Bstr(Setting(*first.get(), &CertEnroll::get_ProviderName)).get()), S_OK);
    // DNName, Usage and HashAlgorithm change nothing.
    ASSERT_EQ(again->put_HashAlgorithm(Bstr(u"MD5").get()), S_OK);
    Bstr text;
    ASSERT_EQ(again->createPKCS10(Bstr(u"CN=other").get(), Bstr(u"1.3.6.1.5.5.7.3.4").get(), text.out()), S_OK);
    // createPKCS10 returns Base64 text, so it is decoded before its bytes are compared with the
    // first request.
    const ByteBuffer reused = Base64Decode(Utf16ToUtf8(text.view()));
    const Bytes request(reused.data(), reused.data() + reused.size());
    EXPECT_TRUE(Parse(request).verifies);
    EXPECT_EQ(RequestPublicKey(request), RequestPublicKey(original));
    EXPECT_TRUE(RecordExists(hash));
    // Same key, same template: only the signature may differ, and PKCS#1 v1.5 is
    // deterministic, so the requests are equal.
    EXPECT_EQ(request, original);
}

TEST(CreateRequestTest, ExistingKeySetFailures)
{
    // A container that does not exist (site 417), and one without an exchange key (site 426).
    const ComPtr<CertEnroll> made = NewEnroll();
    (void)CreateRequest(*made.get());
    struct Case {
        std::u16string container;
        LONG keySpec;
        HRESULT code;
        std::u16string description;
    };
    // The first case fails on opening the container, with NTE_BAD_KEYSET underneath. The second
    // opens it but asks for an exchange key where just a signature key was generated, which gives
    // NTE_NO_KEY.
    const Case cases[] = {
        {u"no-such-container", AT_SIGNATURE, MakeHresult(0x80081011), u"0417:打开原密钥容器错误:0x80081011(80090016)"},
        {Setting(*made.get(), &CertEnroll::get_ContainerName), AT_KEYEXCHANGE, MakeHresult(0x80081012),
         u"0426:打开原密钥错误:0x80081012(8009000d)"},
    };
    for (const Case& c : cases) {
        const ComPtr<CertEnroll> enroll = NewEnroll();
        ASSERT_EQ(enroll->put_UseExistingKeySet(1), S_OK);
        ASSERT_EQ(enroll->put_ContainerName(Bstr(c.container).get()), S_OK);
        // The provider is named in both cases so that the check for missing names passes and the
        // later steps are reached.
        ASSERT_EQ(enroll->put_ProviderName(Bstr(MS_STRONG_PROV_W).get()), S_OK);
        ASSERT_EQ(enroll->put_KeySpec(c.keySpec), S_OK);
        Bstr request;
        EXPECT_EQ(enroll->createPKCS10(nullptr, nullptr, request.out()), c.code);
        EXPECT_EQ(ErrorDescription(), c.description);
    }
}

// The record keeps the name in the ANSI code page: "page-😀" and "page-😁" would both
// be "page-?" there, and their certificates would be linked to one container.
TEST(CreateRequestTest, AContainerNameTheRecordCannotHoldIsRefusedBeforeAnythingIsMade)
{
    const std::u16string lost = u"record-lost-\U0001F600";
    const ComPtr<CertEnroll> fresh = NewEnroll();
    ASSERT_EQ(fresh->put_ContainerName(Bstr(lost).get()), S_OK);
    Bstr request;
    // The caller sees the same code and site as for a container that could not be created; the
    // code in brackets is what tells this refusal from an existing container.
    EXPECT_EQ(fresh->createPKCS10(nullptr, nullptr, request.out()), MakeHresult(0x80081013));
    EXPECT_EQ(ErrorDescription(), u"0458:创建新密钥容器错误:0x80081013(8009001f)");
    ProviderPtr opened;
    // Opening without the flag for a new key set must fail, and the error has to be read right
    // after it, before another call can replace it.
    EXPECT_FALSE(CryptAcquireContextW(opened.put(), lost.c_str(), nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET) << "the container was made";

    // The container is now made directly through the provider, so the refusal that follows cannot
    // be explained by its absence.
    ASSERT_TRUE(CryptAcquireContextW(opened.put(), lost.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    // The key length goes into the upper 16 bits of the flags; this gives 1024 bits.
    ASSERT_TRUE(CryptGenKey(opened.get(), AT_SIGNATURE, 1024u << 16, nullptr));
    const ComPtr<CertEnroll> existing = NewEnroll();
    ASSERT_EQ(existing->put_UseExistingKeySet(1), S_OK);
    ASSERT_EQ(existing->put_ContainerName(Bstr(lost).get()), S_OK);
    ASSERT_EQ(existing->put_ProviderName(Bstr(MS_STRONG_PROV_W).get()), S_OK);
    EXPECT_EQ(existing->createPKCS10(nullptr, nullptr, request.out()), MakeHresult(0x80081011));
    // An absent container gave 80090016 at this site. The different code here shows that the name
    // itself was turned down.
    EXPECT_EQ(ErrorDescription(), u"0417:打开原密钥容器错误:0x80081011(8009001f)");

    // A name the code page holds is kept exactly.
    const std::u16string kept = u"record-kept-钥匙-\u00E9";
    const ComPtr<CertEnroll> named = NewEnroll();
    ASSERT_EQ(named->put_ContainerName(Bstr(kept).get()), S_OK);
    const Bytes made = CreateRequest(*named.get());
    lz::RegistryKeyPtr record;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, RecordPath(RecordHash(RequestPublicKey(made))).c_str(), 0,
                            KEY_ALL_ACCESS, record.put()),
              ERROR_SUCCESS);
    // The stored bytes are widened again and compared with the original, so a character lost on
    // the way into the record would show.
    EXPECT_EQ(WidenAnsi(RecordText(record.get(), "ContainerName").c_str()).view(), kept);
}

TEST(CreateRequestTest, KeyGenerationFailureKeepsTheCreatedContainer)
{
    const ComPtr<CertEnroll> enroll = NewEnroll();
    // The length field in the upper 16 bits is 0x0001, and the lowest bit still asks for an
    // exportable key.
    ASSERT_EQ(enroll->put_GenKeyFlags(0x00010001), S_OK); // 1 bit: refused
    Bstr request;
    EXPECT_EQ(enroll->createPKCS10(nullptr, nullptr, request.out()), MakeHresult(0x80081015));
    EXPECT_EQ(ErrorDescription(), u"0511:产生新密钥对错误:0x80081015(80090009)");
    // Nothing is rolled back: the container exists, the names stay filled in.
    const std::u16string container = Setting(*enroll.get(), &CertEnroll::get_ContainerName);
    // Because the generated names remain, calling again on the same object would meet its own
    // container, as in the test of the second new key pair.
    EXPECT_FALSE(container.empty());
    EXPECT_FALSE(Setting(*enroll.get(), &CertEnroll::get_ProviderName).empty());
    ProviderPtr opened;
    // Opening a container does not need a key pair in it, so this succeeds even though the
    // generation failed.
    EXPECT_TRUE(CryptAcquireContextW(opened.put(), container.c_str(), nullptr, PROV_RSA_FULL, 0));
}

TEST(CreateRequestTest, GenKeyFlagsZeroMakesAKeyThatCannotBeExported)
{
    const ComPtr<CertEnroll> enroll = NewEnroll();
    // Zero leaves the length field empty, which selects the default length, and clears the
    // exportable bit.
    ASSERT_EQ(enroll->put_GenKeyFlags(0), S_OK);
    const Bytes request = CreateRequest(*enroll.get());
    // The request is still signed and readable: a key barred from export can be used inside the
    // provider.
    EXPECT_EQ(Parse(request).keyBits, static_cast<int>(RSA_DEFAULT_KEY_BITS));
    ProviderPtr opened;
    ASSERT_TRUE(CryptAcquireContextW(opened.put(), Setting(*enroll.get(), &CertEnroll::get_ContainerName).c_str(),
                                     nullptr, PROV_RSA_FULL, 0));
    KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(opened.get(), AT_SIGNATURE, key.put()));
    DWORD permissions = 0;
    DWORD size = sizeof permissions;
    ASSERT_TRUE(CryptGetKeyParam(key.get(), KP_PERMISSIONS, reinterpret_cast<BYTE*>(&permissions), &size, 0));
    // The counterpart of the default case above, where the same permission bit is set.
    EXPECT_FALSE(permissions & CRYPT_EXPORT);
}

} // namespace
} // namespace lz::test
