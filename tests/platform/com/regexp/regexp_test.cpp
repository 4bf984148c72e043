/*
 * Exercises the VBScript.RegExp COM component from outside, through its module exports, its
 * registration and its interfaces, and fixes what matching, replacement, error reporting, late
 * binding and unloading must do. Suite setup loads and registers the module, which has to happen
 * before Create can turn the ProgID into an object. Many of the tests then send pattern and text
 * through the Test and Replace helpers, which set the pattern anew on each call but leave the
 * flags as they were. The registration is shared by the whole suite, so the test that removes it
 * has to put it back.
 */
#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/regexp/RegExp.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "tests/support/error_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lz::Bstr;
using lz::ComPtr;
using lz::Variant;

// What Test and Replace return for a pattern that does not compile. Through IDispatch::Invoke the
// same value arrives in EXCEPINFO.scode instead.
constexpr HRESULT kSyntaxError = MakeHresult(0x800A139A);
constexpr DWORD kClassContext = 0x17;

using EntryPoint = HRESULT (*)();

HMODULE Component()
{
    // Loaded on the first call and never freed, so function pointers taken from the module stay
    // valid for the whole process. A failed load is remembered as null and not tried again.
    static const HMODULE module = LoadLibraryA(LZ_REGEXP_MODULE);
    return module;
}

HRESULT CallEntry(const char* name)
{
    // A missing export gives E_FAIL, so a caller that expects S_OK or S_FALSE fails its check
    // instead of calling through null. The cast fits only exports without arguments;
    // DllGetClassObject needs its own type.
    const auto entry = reinterpret_cast<EntryPoint>(GetProcAddress(Component(), name));
    return entry ? entry() : E_FAIL;
}

// A null value name selects the key's default value. Failures come back as marker text, so a
// failed comparison prints whether the key or the value was missing.
std::u16string RegistryText(const std::u16string& path, const char16_t* value = nullptr)
{
    lz::RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return u"<no key>";
    char16_t buffer[1024] = {};
    // One character is held back from the size, so the zeroed last element ends the text even if
    // the stored data has no terminator. A value longer than 1023 characters makes the query fail
    // and reads as "<no value>".
    DWORD size = sizeof(buffer) - sizeof(char16_t);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

using lz::test::ErrorDescription;

class RegExpComponent : public testing::Test {
protected:
    // Runs once, before the first test of the suite, and not again between tests.
    static void SetUpTestSuite()
    {
        ASSERT_NE(Component(), nullptr);
        ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    }

    // Created the way the certificate filter creates it.
    static ComPtr<IRegExp> Create()
    {
        // EXPECT rather than ASSERT, because ASSERT leaves the function with a plain return and
        // this one has to return an object. After a failure the pointer is empty, so tests that go
        // on to use it check it first.
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"VBScript.RegExp", &clsid), S_OK);
        ComPtr<IRegExp> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, kClassContext, IID_IRegExp, object.outVoid()), S_OK);
        return object;
    }

    // A bad pattern is reported by the match, not by put_Pattern. If put_Pattern itself fails,
    // matched is left untouched, so callers preset it to the answer they do not expect.
    static HRESULT Test(IRegExp* object, std::u16string_view pattern, std::u16string_view source, bool& matched)
    {
        const Bstr patternText(pattern);
        if (const HRESULT hr = object->put_Pattern(patternText.get()); FAILED(hr)) return hr;
        const Bstr sourceText(source);
        VARIANT_BOOL result = 1; // neither true nor false
        const HRESULT hr = object->Test(sourceText.get(), &result);
        matched = result == VARIANT_TRUE;
        // Checked even when the call failed: the component must write a definite VARIANT_FALSE
        // then too. If it wrote nothing, the initial 1 would still be there and fail here, instead
        // of passing as false.
        EXPECT_TRUE(result == VARIANT_TRUE || result == VARIANT_FALSE);
        return hr;
    }

    // The HRESULT is checked here and only the text is returned. The expected code applies to
    // Replace alone; put_Pattern has to succeed even when the pattern is invalid.
    static std::u16string Replace(IRegExp* object, std::u16string_view pattern, std::u16string_view source,
                                  const Variant& replacement, HRESULT expected = S_OK)
    {
        const Bstr patternText(pattern);
        EXPECT_EQ(object->put_Pattern(patternText.get()), S_OK);
        const Bstr sourceText(source);
        Bstr result;
        // The VARIANT goes by value, but that copies only the structure, not the string it points
        // to, so replacement has to outlive the call.
        EXPECT_EQ(object->Replace(sourceText.get(), *replacement.get(), result.out()), expected);
        return std::u16string(result.view());
    }
};

TEST_F(RegExpComponent, RegistrationNamesTheClassModuleAndTypeLibrary)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"VBScript.RegExp", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_RegExp);
    ASSERT_EQ(CLSIDFromProgID(u"VBScript.RegExp.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_RegExp);
    // CurVer leads from the ProgID without a version to the versioned one, and the class's own
    // ProgID key, checked below, has to name that same versioned one.
    EXPECT_EQ(RegistryText(u"VBScript.RegExp\\CurVer"), u"VBScript.RegExp.1");

    const std::u16string classKey = u"CLSID\\" + lz::GuidToString(CLSID_RegExp);
    // The registered path must be that of the module loaded here, so that objects made by
    // CoCreateInstance come from the same module whose exports the tests call.
    EXPECT_EQ(RegistryText(classKey + u"\\InprocServer32"), lz::Utf8ToUtf16(lz::ModulePath(Component())));
    EXPECT_EQ(RegistryText(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(RegistryText(classKey + u"\\ProgID"), u"VBScript.RegExp.1");

    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_RegExpLib, 1, 0, 0, library.out()), S_OK);
}

// Pattern and source are strings with a length, not pointers, because some rows carry a NUL inside
// the text and a pointer would end there.
struct TestCase {
    const char* name;
    std::u16string pattern;
    std::u16string source;
    bool ignoreCase;
    bool multiline;
    bool expected;
};

TEST_F(RegExpComponent, TestSearchesAnywhereInTheJavaScriptDialect)
{
    // Some rows depend on the dialect. Without multiline, $ matches only at the very end, so X$
    // fails on "CN=X\n". [] matches no character, while [^] matches any, line ends included. In
    // the multiline row, b stands between \n and \r, and both count as line ends. U+1F600 takes
    // two UTF-16 units, yet ^.$ matches it, so a dot consumes a whole code point.
    const std::vector<TestCase> cases = {
        {"unanchored", u"Acme", u"C=CN, O=Acme, CN=Acme Signing", false, false, true},
        {"case counts", u"acme", u"C=CN, O=ACME, CN=X", false, false, false},
        {"ignoring case", u"acme", u"C=CN, O=ACME, CN=X", true, false, true},
        {"start anchor", u"^CN=", u"C=CN, CN=X", false, false, false},
        {"start anchor holds", u"^C=CN", u"C=CN, CN=X", false, false, true},
        {"end anchor", u"CN=X$", u"C=CN, CN=X", false, false, true},
        {"end is the very end", u"X$", u"CN=X\n", false, false, false},
        {"lines only when multiline", u"^b$", u"a\nb\r\nc", false, false, false},
        {"multiline", u"^b$", u"a\nb\r\nc", false, true, true},
        {"dot stops at line ends", u"a.b", u"a\nb", false, false, false},
        {"empty pattern, text", u"", u"anything", false, false, true},
        {"empty pattern, empty text", u"", u"", false, false, true},
        {"class", u"[0-9A-F]{4}", u"SerialNumber=0A1B", false, false, true},
        {"negated class", u"[^a-z]", u"abc", false, false, false},
        {"digit escape", u"\\d+", u"abc", false, false, false},
        {"alternation and groups", u"^(C|O)=(CN|Acme)$", u"O=Acme", false, false, true},
        {"Chinese literal", u"北京", u"C=CN, O=北京数字认证", false, false, true},
        {"dot is one Chinese character", u"O=.{2}数字", u"C=CN, O=北京数字认证", false, false, true},
        {"Chinese range by escapes", u"^[\\u4e00-\\u9fa5]+$", u"数字认证", false, false, true},
        {"Chinese range rejects ASCII", u"^[\\u4e00-\\u9fa5]+$", u"数字CA", false, false, false},
        {"case beyond ASCII", u"ÄÖ", u"äö", true, false, true},
        {"surrogate pair is one character", u"^.$", u"\U0001F600", false, false, true},
        {"hex escape", u"\\x41", u"A", false, false, true},
        {"empty class matches nothing", u"[]", u"abc", false, false, false},
        {"any-character class", u"a[^]b", u"a\nb", false, false, true},
        {"NUL in pattern and text", std::u16string(u"a\0b", 3), std::u16string(u"xa\0by", 5), false, false, true},
        {"escaped NUL", std::u16string(u"\\\0", 2), std::u16string(u"x\0", 2), false, false, true},
    };
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    for (const TestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One object serves all rows, so both flags are set for each row; otherwise a flag from an
        // earlier row would carry over.
        ASSERT_EQ(object->put_IgnoreCase(c.ignoreCase ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(object->put_Multiline(c.multiline ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        // Starts as the wrong answer, so a call that leaves it unwritten fails the row.
        bool matched = !c.expected;
        EXPECT_EQ(Test(object.get(), c.pattern, c.source, matched), S_OK);
        EXPECT_EQ(matched, c.expected);
    }
}

TEST_F(RegExpComponent, InvalidPatternFailsWithSyntaxErrorRecord)
{
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    // Each pattern breaks a different rule: an open group, repeat bounds in reverse, a class range
    // in reverse, nothing to repeat, and a closing parenthesis without a group.
    for (const std::u16string pattern : {u"(", u"a{2,1}", u"[z-a]", u"*", u"a)"}) {
        SCOPED_TRACE(lz::Utf16ToUtf8(pattern));
        bool matched = true;
        EXPECT_EQ(Test(object.get(), pattern, u"abc", matched), kSyntaxError);
        EXPECT_FALSE(matched);
        EXPECT_EQ(ErrorDescription(), u"Syntax error in regular expression");
    }
    // The pattern stays as set; Replace fails the same way.
    Bstr pattern;
    EXPECT_EQ(object->get_Pattern(pattern.out()), S_OK);
    // The last pattern of the loop, which put_Pattern stored and only Test refused.
    EXPECT_EQ(pattern.view(), u"a)");
    EXPECT_EQ(Replace(object.get(), u"(", u"abc", Variant::Text(u"x"), kSyntaxError), u"");

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(object.as(support), S_OK);
    // A client asks this before it reads the thread's error object, to know that the object
    // describes the failed call and was not left by an earlier one.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IRegExp), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(RegExpComponent, ChangingPatternOrFlagsRecompiles)
{
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    bool matched = false;
    // Starting from a failed compile shows that the error does not stick once a valid pattern is
    // set.
    EXPECT_EQ(Test(object.get(), u"(", u"a", matched), kSyntaxError);
    EXPECT_EQ(Test(object.get(), u"^a$", u"A", matched), S_OK);
    EXPECT_FALSE(matched);

    // From here on object->Test is called directly. The helper would set the pattern again and
    // could hide a flag change that did not take effect on its own.
    const Bstr upper(u"A");
    const Bstr twoLines(u"x\nA");
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(object->put_IgnoreCase(VARIANT_TRUE), S_OK);
    EXPECT_EQ(object->Test(upper.get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(object->Test(twoLines.get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
    // The pattern is still ^a$. Multiline lets ^ match after the \n, so the A on the second line
    // is found; turning IgnoreCase off below loses it again, because a no longer equals A.
    ASSERT_EQ(object->put_Multiline(VARIANT_TRUE), S_OK);
    EXPECT_EQ(object->Test(twoLines.get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    ASSERT_EQ(object->put_IgnoreCase(VARIANT_FALSE), S_OK);
    EXPECT_EQ(object->Test(twoLines.get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);
}

TEST_F(RegExpComponent, PropertiesReadBackAndStartCleared)
{
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    Bstr pattern;
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that writes nothing is
    // caught below.
    VARIANT_BOOL ignoreCase = 1, global = 1, multiline = 1;
    EXPECT_EQ(object->get_Pattern(pattern.out()), S_OK);
    EXPECT_EQ(object->get_IgnoreCase(&ignoreCase), S_OK);
    EXPECT_EQ(object->get_Global(&global), S_OK);
    EXPECT_EQ(object->get_Multiline(&multiline), S_OK);
    EXPECT_TRUE(pattern.empty());
    EXPECT_EQ(ignoreCase, VARIANT_FALSE);
    EXPECT_EQ(global, VARIANT_FALSE);
    EXPECT_EQ(multiline, VARIANT_FALSE);

    // The explicit length keeps the NUL inside the text. All three characters must come back,
    // which a copy that stops at NUL would not manage.
    const Bstr text(std::u16string_view(u"a\0b", 3));
    ASSERT_EQ(object->put_Pattern(text.get()), S_OK);
    ASSERT_EQ(object->put_Global(1), S_OK); // any nonzero value is true
    EXPECT_EQ(object->get_Pattern(pattern.out()), S_OK);
    EXPECT_EQ(pattern.view(), text.view());
    EXPECT_EQ(object->get_Global(&global), S_OK);
    // 1 was put and -1 comes back: the flag is normalised, so a caller may compare it with
    // VARIANT_TRUE.
    EXPECT_EQ(global, VARIANT_TRUE);

    EXPECT_EQ(object->get_Pattern(nullptr), E_POINTER);
    EXPECT_EQ(object->Test(text.get(), nullptr), E_POINTER);
}

// With global false only the first match is replaced. The expected text is the whole result,
// including the parts that did not match.
struct ReplaceCase {
    const char* name;
    std::u16string pattern;
    bool global;
    std::u16string source;
    std::u16string replacement;
    std::u16string expected;
};

// How $ is read depends on how many groups the pattern has. With one group, $10 is group 1
// followed by a literal 0, giving "a0"; with ten groups it is group 10, so $10$9 gives "ji". A
// number with no such group, like $2 or $0 after (a), stays as written, but a group that exists
// and took no part becomes empty. For n in "ana", $$|$`|$' expands to "$|a|a", which between the
// two outer letters makes "a$|a|aa".
TEST_F(RegExpComponent, ReplaceExpandsSubstitutionsOnceOrGlobally)
{
    // An empty match must still move the search on by one character, or a global replace would
    // never end. x* on "abc" matches emptily at 0, 1, 2 and 3, giving "-a-b-c-". c* matches
    // emptily at 0 and 1, takes the c at 2, then matches emptily again at 3, giving "-a-b--".
    // Unpaired surrogates around a match have to come through unchanged.
    const std::vector<ReplaceCase> cases = {
        {"first only", u"a", false, u"banana", u"o", u"bonana"},
        {"global", u"a", true, u"banana", u"o", u"bonono"},
        {"no match", u"z", true, u"banana", u"o", u"banana"},
        {"groups", u"(\\w+)\\s(\\w+)", false, u"John Smith", u"$2, $1", u"Smith, John"},
        {"whole match", u"an", true, u"banana", u"[$&]", u"b[an][an]a"},
        {"dollar, before, after", u"n", false, u"ana", u"$$|$`|$'", u"a$|a|aa"},
        {"group beyond the groups stays", u"(a)", false, u"a", u"$2$0", u"$2$0"},
        {"two digits fall back to one", u"(a)", false, u"a", u"$10", u"a0"},
        {"two-digit group", u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", false, u"abcdefghij", u"$10$9", u"ji"},
        {"group that took no part", u"(a)|(b)", false, u"b", u"[$1|$2]", u"[|b]"},
        {"trailing dollar", u"a", false, u"a", u"x$", u"x$"},
        {"empty matches advance", u"x*", true, u"abc", u"-", u"-a-b-c-"},
        {"empty match at the end", u"c*", true, u"abc", u"-", u"-a-b--"},
        {"Chinese", u"数字", true, u"北京数字认证数字", u"DIGITAL", u"北京DIGITAL认证DIGITAL"},
        {"Chinese groups", u"(北京)(.)", false, u"中国北京数字", u"$2$1", u"中国数北京字"},
        {"surrogate pairs", u".", true, u"a\U0001F600", u"<$&>", u"<a><\U0001F600>"},
        {"unpaired surrogate kept", u"a", true, std::u16string(u"\xD800" u"a\xDC00", 3), u"b",
         std::u16string(u"\xD800" u"b\xDC00", 3)},
    };
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(object->put_Global(c.global ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        EXPECT_EQ(Replace(object.get(), c.pattern, c.source, Variant::Text(c.replacement)), c.expected);
    }
}

TEST_F(RegExpComponent, ReplaceTakesAnyValueThatBecomesText)
{
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    EXPECT_EQ(Replace(object.get(), u"a", u"cat", Variant::I4(42)), u"c42t");

    // A script's argument by reference.
    const Bstr text(u"o");
    // The variant points at this variable, and the string itself belongs to text. Both have to
    // live until Replace returns, and since the variant owns nothing, it needs no VariantClear.
    BSTR borrowed = text.get();
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BSTR | VT_BYREF;
    reference.pbstrVal = &borrowed;
    Bstr source(u"cat"), result;
    EXPECT_EQ(object->Replace(source.get(), reference, result.out()), S_OK);
    EXPECT_EQ(result.view(), u"cot");
}

// A pattern that backtracks without end is stopped, not left to run or to
// exhaust the stack.
TEST_F(RegExpComponent, RunawayBacktrackingStops)
{
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    bool matched = true;
    // The group can split a run of a's in many ways: four of them in 5 ways, forty in 165,580,141.
    // The final "!" makes $ fail for each split, so without a limit all of them would be tried.
    const std::u16string source = std::u16string(40, u'a') + u"!";
    const HRESULT hr = Test(object.get(), u"^(a|aa)+$", source, matched);
    EXPECT_EQ(hr, MakeHresult(0x800A001C));
    EXPECT_EQ(ErrorDescription(), u"Out of stack space");
    EXPECT_FALSE(matched);

    // Deep, but not runaway: one frame per character.
    const std::u16string deep(100000, u'a');
    // This matches on the first path, with no need to go back, so the limit that stopped the
    // pattern above must leave room for 100,000 repetitions. It also shows that the object still
    // works after being stopped.
    EXPECT_EQ(Test(object.get(), u"^(a)*$", deep, matched), S_OK);
    EXPECT_TRUE(matched);
}

TEST_F(RegExpComponent, LateBoundCallsGoThroughTheTypeLibrary)
{
    const ComPtr<IRegExp> object = Create();
    ASSERT_TRUE(object);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(object.as(dispatch), S_OK);

    // The property is declared as Pattern; the lower-case spelling must resolve too, because
    // member names are looked up without regard to case.
    std::u16string names[] = {u"pattern", u"Test", u"IgnoreCase"};
    DISPID ids[3] = {};
    for (int i = 0; i < 3; ++i) {
        // One name per call: in a longer array, the names after the first would be taken as
        // parameter names of that first member.
        LPOLESTR name = names[i].data();
        ASSERT_EQ(dispatch->GetIDsOfNames(GUID_NULL, &name, 1, 0, &ids[i]), S_OK);
    }

    Variant pattern = Variant::Text(u"^o=acme");
    // A property put has to name its single argument DISPID_PROPERTYPUT, hence one argument and
    // one named argument below. The method call further down has one argument and none named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {pattern.get(), &named, 1, 1};
    ASSERT_EQ(dispatch->Invoke(ids[0], GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    Variant yes = Variant::Bool(true);
    DISPPARAMS putFlag = {yes.get(), &named, 1, 1};
    ASSERT_EQ(dispatch->Invoke(ids[2], GUID_NULL, 0, DISPATCH_PROPERTYPUT, &putFlag, nullptr, nullptr, nullptr),
              S_OK);

    Variant source = Variant::Text(u"O=Acme, CN=X");
    DISPPARAMS call = {source.get(), nullptr, 1, 0};
    Variant result;
    ASSERT_EQ(dispatch->Invoke(ids[1], GUID_NULL, 0, DISPATCH_METHOD, &call, result.out(), nullptr, nullptr), S_OK);
    ASSERT_EQ(result.type(), VT_BOOL);
    // ^o=acme matches "O=Acme, CN=X" only if case is ignored, so this shows that both property
    // puts reached the object.
    EXPECT_EQ(result.get()->boolVal, VARIANT_TRUE);

    // The failure's record reaches the late-bound caller.
    Variant invalid = Variant::Text(u"(");
    DISPPARAMS putInvalid = {invalid.get(), &named, 1, 1};
    // The put succeeds here as well; the invalid pattern is not reported until the method call
    // that follows.
    ASSERT_EQ(dispatch->Invoke(ids[0], GUID_NULL, 0, DISPATCH_PROPERTYPUT, &putInvalid, nullptr, nullptr, nullptr),
              S_OK);
    EXCEPINFO exception{};
    const HRESULT hr = dispatch->Invoke(ids[1], GUID_NULL, 0, DISPATCH_METHOD, &call, result.out(), &exception, nullptr);
    // Invoke returns this general code, and the method's own HRESULT moves into scode.
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, kSyntaxError);
    EXPECT_EQ(Bstr::Attach(exception.bstrDescription).view(), u"Syntax error in regular expression");
    // The caller owns the strings in a filled EXCEPINFO. The description was handed to
    // Bstr::Attach above, so these two are left; SysFreeString accepts null.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
}

TEST_F(RegExpComponent, ModuleMayUnloadOnlyWhenNothingIsHeld)
{
    // The answer covers the whole module, so this holds only if the tests before it have released
    // their objects.
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_OK);
    {
        const ComPtr<IRegExp> object = Create();
        EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_FALSE);
    }
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_OK);

    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(GetProcAddress(Component(), "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    // An interface ID stands in here for a class the module does not serve.
    EXPECT_EQ(getClassObject(IID_IRegExp, IID_IClassFactory, factory.outVoid()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(factory);
    ASSERT_EQ(getClassObject(CLSID_RegExp, IID_IClassFactory, factory.outVoid()), S_OK);
    // A factory reference alone must hold the module, or the pointer would outlive the code it
    // calls into.
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_FALSE);
    factory.reset();
    EXPECT_EQ(CallEntry("DllCanUnloadNow"), S_OK);
}

// The checks after the first line use EXPECT, so that a failure among them does not skip the
// registration at the end.
TEST_F(RegExpComponent, UnregisteringRemovesProgIdsClassAndTypeLibrary)
{
    ASSERT_EQ(CallEntry("DllUnregisterServer"), S_OK);
    CLSID clsid{};
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"VBScript.RegExp", &clsid)));
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"VBScript.RegExp.1", &clsid)));
    EXPECT_EQ(RegistryText(u"CLSID\\" + lz::GuidToString(CLSID_RegExp)), u"<no key>");
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_RegExpLib, 1, 0, 0, library.out()), TYPE_E_LIBNOTREGISTERED);
    ComPtr<IRegExp> object;
    // Given the CLSID directly, activation fails for the missing class key and not for the missing
    // ProgID.
    EXPECT_EQ(CoCreateInstance(CLSID_RegExp, nullptr, kClassContext, IID_IRegExp, object.outVoid()),
              REGDB_E_CLASSNOTREG);

    // Unregistering twice is harmless, and registering again restores everything.
    EXPECT_EQ(CallEntry("DllUnregisterServer"), S_OK);
    // Tests that run after this one depend on it, since the suite setup is not repeated.
    ASSERT_EQ(CallEntry("DllRegisterServer"), S_OK);
    EXPECT_TRUE(Create());
}

} // namespace
