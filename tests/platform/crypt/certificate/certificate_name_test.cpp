/*
 * Encodes distinguished names as DER and checks the text made from them: order, labels, quoting,
 * flags and buffer handling. The first two tests go through a helper that encodes a name and
 * returns a finished string. The last one calls CertNameToStrW directly, because buffer sizes, the
 * terminator and the last error only matter there.
 */
#include "platform/crypt/crypt.h"
#include "platform/base/bstr.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

namespace {

using lz::test::EncodeName;
using lz::test::Name;

// The blob merely points into der, so the vector has to stay alive until the conversion has
// returned its own string.
std::u16string Text(const Name& name, DWORD type = CERT_X500_NAME_STR)
{
    std::vector<std::uint8_t> der = EncodeName(name);
    const CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
    return lz::NameToString(blob, type);
}

// In UTF-8 a failed comparison prints readable text, including the Chinese names.
std::string Narrow(const std::u16string& text) { return lz::Utf16ToUtf8(text); }

TEST(NameToString, X500Form)
{
    // Quoting wraps the whole value and doubles the quotes inside it. A value that is not text
    // becomes # and the hexadecimal form of its complete encoding: in 0303010102 the first 03 is
    // the tag, the second the length, and three content bytes follow. The true in the multi-valued
    // row puts CN into the same set as OU.
    struct Case {
        const char* what;
        Name name;
        std::u16string expected;
    } cases[] = {
        {"encoded order", {{"C", "CN", V_ASN1_PRINTABLESTRING}, {"O", "Acme"}, {"CN", "Acme Signing"}},
         u"C=CN, O=Acme, CN=Acme Signing"},
        {"comma quoted", {{"CN", "Sales, East"}}, u"CN=\"Sales, East\""},
        {"plus", {{"CN", "a+b"}}, u"CN=\"a+b\""},
        {"equals", {{"CN", "a=b"}}, u"CN=\"a=b\""},
        {"inner quotes doubled", {{"CN", "say \"hi\""}}, u"CN=\"say \"\"hi\"\"\""},
        {"angle brackets", {{"CN", "<x>"}}, u"CN=\"<x>\""},
        {"hash", {{"CN", "#1"}}, u"CN=\"#1\""},
        {"semicolon", {{"CN", "a;b"}}, u"CN=\"a;b\""},
        {"line break", {{"CN", "two\nlines"}}, u"CN=\"two\nlines\""},
        {"carriage return", {{"CN", "two\rlines"}}, u"CN=\"two\rlines\""},
        {"leading blank", {{"CN", " lead"}}, u"CN=\" lead\""},
        {"trailing blank", {{"CN", "trail "}}, u"CN=\"trail \""},
        {"inner blanks and punctuation stay bare", {{"CN", "a b-c_d.e/f"}}, u"CN=a b-c_d.e/f"},
        // A SET is sorted by its encoding: the shorter type identifier's attribute first.
        {"multi-valued", {{"OU", "Dev"}, {"CN", "Bob", V_ASN1_UTF8STRING, true}, {"O", "Acme"}},
         u"CN=Bob + OU=Dev, O=Acme"},
        {"unknown type", {{"1.2.3.4", "xyz"}}, u"OID.1.2.3.4=xyz"},
        {"email", {{"emailAddress", "a@b.example", V_ASN1_IA5STRING}}, u"E=a@b.example"},
        {"short names",
         {{"L", "l"}, {"ST", "s"}, {"street", "st"}, {"title", "t"}, {"GN", "g"}, {"initials", "i"}, {"SN", "sn"},
          {"DC", "dc", V_ASN1_IA5STRING}, {"serialNumber", "42", V_ASN1_PRINTABLESTRING}},
         u"L=l, S=s, STREET=st, T=t, G=g, I=i, SN=sn, DC=dc, SERIALNUMBER=42"},
        {"Chinese UTF8String", {{"O", "北京测试有限公司"}, {"CN", "张三"}}, u"O=北京测试有限公司, CN=张三"},
        {"Chinese with a comma", {{"CN", "张三，李四, 王五"}}, u"CN=\"张三，李四, 王五\""},
        {"not a text", {{"1.2.3.4", "\x01\x02", V_ASN1_BIT_STRING}}, u"OID.1.2.3.4=#0303010102"},
        {"empty", {}, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(Text(c.name)), Narrow(c.expected)) << c.what;
}

TEST(NameToString, OtherFormsAndFlags)
{
    // The comma in the second value makes quoting visible in each form. Reversing swaps the
    // attributes but leaves the inside of a value alone.
    const Name name{{"O", "Acme"}, {"CN", "Bob, Jr"}};
    EXPECT_EQ(Text(name, CERT_SIMPLE_NAME_STR), u"Acme, \"Bob, Jr\"");
    EXPECT_EQ(Text(name, CERT_OID_NAME_STR), u"2.5.4.10=Acme, 2.5.4.3=\"Bob, Jr\"");
    EXPECT_EQ(Text(name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG), u"CN=\"Bob, Jr\", O=Acme");
    EXPECT_EQ(Text(name, CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG), u"O=Acme; CN=\"Bob, Jr\"");
    EXPECT_EQ(Text(name, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG), u"O=Acme, CN=Bob, Jr");
}

TEST(NameToString, TwoCallsCountTheTerminator)
{
    std::vector<std::uint8_t> der = EncodeName({{"C", "CN", V_ASN1_PRINTABLESTRING}, {"CN", "Alice"}});
    const CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
    const std::u16string visible = u"C=CN, CN=Alice";

    // A null buffer of size 0 asks for the size: 14 visible characters plus the terminator, so 15.
    const DWORD needed = CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0);
    ASSERT_EQ(needed, visible.size() + 1);
    // Filled with x so that the final zero must have been written by the call.
    std::u16string text(needed, u'x');
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text.data(), needed), needed);
    EXPECT_EQ(text, visible + u'\0');

    char16_t shortBuffer[5] = {u'x', u'x', u'x', u'x', u'x'};
    // A short buffer gets cut text that is still terminated: four characters and the zero make the
    // 5 returned.
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, shortBuffer, 5), 5u);
    EXPECT_EQ(std::u16string(shortBuffer), u"C=CN");

    // Starts two bytes in, past the outer header, so the first tag met is that of an inner set and
    // not the expected sequence. The result is empty text, counted as 1 for its terminator.
    const CERT_NAME_BLOB garbage{3, der.data() + 2};
    SetLastError(0);
    char16_t empty[4] = {u'x'};
    EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &garbage, CERT_X500_NAME_STR, empty, 4), 1u);
    EXPECT_EQ(empty[0], u'\0');
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

} // namespace
