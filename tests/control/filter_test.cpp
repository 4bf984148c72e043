// The filter's matching: literal and regular-expression patterns, the serial
// number and CSP rules, and the regular-expression component's creation.
#include "platform/com/activation.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/process/module.h"
#include "src/control/cert_filter.h"
#include "store_test_support.h"

namespace {

using lz::Bstr;
using lz::CertFilter;
using lz::ComPtr;
using lz::MatchPattern;

using EntryPoint = HRESULT (*)();

// Loads the module on the first call only and keeps it loaded, then looks up the named export each
// time. A missing module or export gives E_FAIL, so callers that assert S_OK stop there instead of
// calling through a null pointer.
HRESULT CallComponent(const char* name)
{
    static const HMODULE module = LoadLibraryA(LZ_REGEXP_MODULE);
    const auto entry = module ? reinterpret_cast<EntryPoint>(GetProcAddress(module, name)) : nullptr;
    return entry ? entry() : E_FAIL;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value; after a failure the
// caller gets whatever pointer the creation left.
ComPtr<CertFilter> NewFilter()
{
    ComPtr<CertFilter> filter;
    EXPECT_EQ(lz::MakeObject<CertFilter>(filter), S_OK);
    return filter;
}

class FilterTest : public testing::Test {
protected:
    // Registration outlives a test, and one test below ends with the component unregistered, so
    // each test registers it again.
    void SetUp() override { ASSERT_EQ(CallComponent("DllRegisterServer"), S_OK); }
};

TEST_F(FilterTest, MatchPatternLiterallyOrAsAnExpressionBetweenSlashes)
{
    const char16_t* const signing = u"C=CN, O=Acme, CN=Acme Signing";
    const char16_t* const upper = u"C=CN, O=ACME, CN=X";
    struct Case {
        const char16_t* pattern;
        const char16_t* value;
        bool matches;
    };
    // A pattern is an expression only if it starts with "/" and has a separate closing "/",
    // optionally followed by "c" to ignore case. Expressions are searched for inside the value,
    // while literals must equal all of it, case included: "O=Acme" is contained in the signing
    // name but does not match. A null pattern places no restriction; a null value fails the
    // patterns tried here.
    const Case cases[] = {
        {u"/Acme/", signing, true},
        {u"/Acme/", upper, false},
        {u"/acme/c", signing, true},
        {u"/acme/c", upper, true},
        {u"/^CN=/", signing, false}, // anchored only where the expression says
        {u"/Signing$/", signing, true},
        {u"//", signing, true},
        {u"//c", upper, true},
        {u"/a/c/", u"xa/cx", true}, // ends with "/": the "c" is part of the expression
        {u"/[/", signing, false},   // an expression the object refuses matches nothing
        {u"O=Acme", signing, false},
        {signing, signing, true},
        {u"c=cn, o=acme, cn=acme signing", signing, false},
        {u"/CN=Acme", u"/CN=Acme", true}, // no closing slash: literal
        {u"/", u"/", true},
        {u"/c", u"/c", true},
        {u"/c", u"c", false},
        {nullptr, signing, true},
        {u"/Acme/", nullptr, false},
        {u"CN=A", nullptr, false},
    };
    const ComPtr<CertFilter> filter = NewFilter();
    for (const Case& c : cases) {
        SCOPED_TRACE(lz::Utf16ToUtf8(c.pattern ? c.pattern : u"<absent>") + " ~ " +
                     lz::Utf16ToUtf8(c.value ? c.value : u"<absent>"));
        EXPECT_EQ(MatchPattern(*filter.get(), c.pattern, c.value), c.matches);
    }
}

TEST_F(FilterTest, WithoutTheComponentPatternsAreLiteralUntilItCanBeCreated)
{
    // Undoes the registration made by SetUp before the filter exists, so the filter has had no
    // chance to create the component.
    ASSERT_EQ(CallComponent("DllUnregisterServer"), S_OK);
    const ComPtr<CertFilter> filter = NewFilter();
    // Taken literally, "/Acme/" equals only itself, slashes included, so it misses "O=Acme".
    EXPECT_FALSE(MatchPattern(*filter.get(), u"/Acme/", u"O=Acme"));
    EXPECT_TRUE(MatchPattern(*filter.get(), u"/Acme/", u"/Acme/"));
    EXPECT_TRUE(MatchPattern(*filter.get(), u"/acme/c", u"/acme/c"));

    // Tried again at the next pattern, and kept once made.
    ASSERT_EQ(CallComponent("DllRegisterServer"), S_OK);
    // Uses the same filter as before, so an earlier failed creation must not be remembered.
    EXPECT_TRUE(MatchPattern(*filter.get(), u"/Acme/", u"O=Acme"));
    ASSERT_EQ(CallComponent("DllUnregisterServer"), S_OK);
    // Clear must leave the created component in place: this filter still evaluates expressions
    // after the second unregistration, while a new filter falls back to literal comparison.
    ASSERT_EQ(filter->Clear(), S_OK);
    EXPECT_TRUE(MatchPattern(*filter.get(), u"/Acme/", u"O=Acme"));
    EXPECT_FALSE(MatchPattern(*NewFilter().get(), u"/Acme/", u"O=Acme"));
}

TEST_F(FilterTest, MatchesFilterNeedsEveryCriterionThatIsSet)
{
    lz::test::CertificateSpec spec;
    spec.subject = {{"C", "CN"}, {"O", "Acme"}, {"CN", "Acme Signing"}};
    spec.issuer = lz::test::Name{{"CN", "Acme Root"}};
    spec.serial = {0x0A, 0x1B};
    // The key provider is a property of this context and not part of the encoded certificate. The
    // second object, parsed from a fresh encoding of the same specification, therefore has no
    // provider to compare.
    const auto linked = lz::test::Parse(lz::test::MakeCertificate(spec));
    lz::KeyProviderInfo provider;
    provider.containerName = u"container";
    provider.providerName = u"Some Provider";
    provider.providerType = 1;
    provider.keySpec = AT_SIGNATURE;
    ASSERT_TRUE(lz::SetKeyProviderInfo(linked.get(), provider));
    ComPtr<lz::Certificate> withKey;
    ASSERT_EQ(lz::WrapCertificate(linked.get(), 0, 0, withKey), S_OK);
    const ComPtr<lz::Certificate> withoutKey = lz::test::WrapDer(lz::test::MakeCertificate(spec));

    struct Case {
        const char16_t* subject;
        const char16_t* issuer;
        const char16_t* serial;
        const char16_t* csp;
        bool withKey;
        bool withoutKey;
    };
    // The serial bytes 0A 1B are compared as the text "0A1B" in either letter case, but the
    // leading zero counts, so "A1B" fails. The provider name is case-sensitive and excludes the
    // certificate without a key. In the last row the issuer alone is wrong, which is enough to
    // reject both.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, true, true},
        {u"", u"", u"", u"", true, true}, // empty texts do not restrict
        {u"C=CN, O=Acme, CN=Acme Signing", nullptr, nullptr, nullptr, true, true},
        {u"CN=Acme Signing", nullptr, nullptr, nullptr, false, false},
        {nullptr, u"/Root$/", nullptr, nullptr, true, true},
        {nullptr, u"CN=Acme Signing", nullptr, nullptr, false, false},
        {nullptr, nullptr, u"0A1B", nullptr, true, true},
        {nullptr, nullptr, u"0a1b", nullptr, true, true},
        {nullptr, nullptr, u"A1B", nullptr, false, false},
        {nullptr, nullptr, nullptr, u"Some Provider", true, false},
        {nullptr, nullptr, nullptr, u"some provider", false, false},
        {u"/acme/c", u"CN=Acme Root", u"0A1B", u"Some Provider", true, false},
        {u"/acme/c", u"CN=Other Root", u"0A1B", u"Some Provider", false, false},
    };
    const ComPtr<CertFilter> filter = NewFilter();
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // One filter serves all rows, so all four criteria are written each time, absent ones
        // included. Otherwise the subject "CN=Acme Signing" of the fourth row would still reject
        // both certificates in the fifth.
        ASSERT_EQ(filter->put_Subject(Bstr(c.subject).get()), S_OK);
        ASSERT_EQ(filter->put_Issuer(Bstr(c.issuer).get()), S_OK);
        ASSERT_EQ(filter->put_SerialNumber(Bstr(c.serial).get()), S_OK);
        ASSERT_EQ(filter->put_CSP(Bstr(c.csp).get()), S_OK);
        EXPECT_EQ(lz::MatchesFilter(*filter.get(), *withKey.get()), c.withKey);
        EXPECT_EQ(lz::MatchesFilter(*filter.get(), *withoutKey.get()), c.withoutKey);
    }
}

} // namespace
