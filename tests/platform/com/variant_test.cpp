/*
 * Checks how VARIANT values are converted, cleared, copied and owned, through the automation calls
 * and the Variant wrapper. A table of source, target type, expected result and expected value
 * drives one parameterized test, where an index picks the row and a failed conversion must leave
 * its destination unchanged. The other tests cover what a row cannot express: flags, in-place
 * conversion, by-reference sources and reference counts on a CountingObject. Inner blocks end the
 * life of the Variants before the last count is read, so a reference that was not given back shows
 * up there.
 */
#include "platform/com/variant.h"

#include "counting_object.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using lz::Variant;
using lz::testing::CountingObject;

// A null BSTR counts as empty text, so the pointer falls back to a literal and SysStringLen gives
// 0. The length comes from the BSTR itself and not from a terminator, so embedded zeros take part
// in comparisons. The view borrows the string and must not outlive the VARIANT, whose type has to
// be VT_BSTR.
std::u16string_view TextOf(const VARIANT& v) { return {v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)}; }

// Reads just the union member that vt selects. Types without a case, such as VT_NULL or a
// by-reference type, print their type number alone, because no member can be picked for them here.
std::string Describe(const VARIANT& v)
{
    std::string text = "vt=" + std::to_string(v.vt) + " ";
    switch (v.vt) {
    case VT_I2: return text + std::to_string(v.iVal);
    case VT_I4: return text + std::to_string(v.lVal);
    case VT_INT: return text + std::to_string(v.intVal);
    case VT_UI4: return text + std::to_string(v.ulVal);
    case VT_ERROR: return text + std::to_string(v.scode);
    case VT_R8: return text + std::to_string(v.dblVal);
    case VT_DATE: return text + std::to_string(v.date);
    case VT_BOOL: return text + std::to_string(v.boolVal);
    case VT_BSTR: return text + "\"" + lz::Utf16ToUtf8(TextOf(v)) + "\"";
    default: return text;
    }
}

Variant Text(std::u16string_view text) { return Variant::Text(text); }
Variant Empty() { return Variant(); }
// Makes a value of a given type by converting a real in place. A failed conversion turns into a
// VT_ERROR value, which then differs in type from the wanted result and makes the row that uses it
// fail.
Variant Typed(VARTYPE type, double real)
{
    Variant v = Variant::R8(real);
    if (FAILED(VariantChangeType(v.get(), v.get(), 0, type))) v = Variant::Error(E_UNEXPECTED);
    return v;
}

// The name serves as failure message and, with punctuation replaced by underscores, as test name.
// Two names must therefore still differ after that replacement, since gtest requires unique names
// within a suite.
struct Coercion {
    const char* name;
    Variant source;
    VARTYPE target;
    HRESULT result;
    Variant expected; // compared when the result is S_OK
};

// The parameter is an index into the table and not the row itself, so gtest stores a plain integer
// and the row is looked up when needed.
class ChangeType : public testing::TestWithParam<int> {};

// Built on first use and then shared by the test body, the range size and the name generator, so
// one index means the same row in all three places.
const std::vector<Coercion>& Coercions()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halfway values tell the rounding rule from others: 2.5 gives 2 but 3.5 gives 4. The range
    // check applies to the rounded number, so 2147483647.4 fits and -2147483648.5 becomes
    // -2147483648, while 2147483648.0 overflows. Hexadecimal text fills the bits of the target:
    // eight Fs give -1 as I4, four Fs give -1 as I2. In a negative date the fraction still counts
    // forward from midnight: -1.25 is one day before 1899/12/30, at a quarter of the day, so 06:00
    // on the 29th.
    static const std::vector<Coercion> cases = {
        // Reals to integers round half to even.
        {"2.5 to I4", Variant::R8(2.5), VT_I4, S_OK, Variant::I4(2)},
        {"3.5 to I4", Variant::R8(3.5), VT_I4, S_OK, Variant::I4(4)},
        {"-2.5 to I4", Variant::R8(-2.5), VT_I4, S_OK, Variant::I4(-2)},
        {"2.6 to I2", Variant::R8(2.6), VT_I2, S_OK, Variant::I2(3)},
        {"1.5 to INT", Variant::R8(1.5), VT_INT, S_OK, Typed(VT_INT, 2)},
        {"date 1.5 to I4", Variant::Date(1.5), VT_I4, S_OK, Variant::I4(2)},
        {"largest I4 from real", Variant::R8(2147483647.4), VT_I4, S_OK, Variant::I4(2147483647)},
        {"-2147483648.5 to I4", Variant::R8(-2147483648.5), VT_I4, S_OK, Variant::I4(-2147483647 - 1)},
        {"2^31 to I4", Variant::R8(2147483648.0), VT_I4, DISP_E_OVERFLOW, {}},
        {"NaN to I4", Variant::R8(nan), VT_I4, DISP_E_OVERFLOW, {}},
        {"40000 to I2", Variant::I4(40000), VT_I2, DISP_E_OVERFLOW, {}},
        {"-32768 to I2", Variant::I4(-32768), VT_I2, S_OK, Variant::I2(-32768)},
        {"-1 to UI4", Variant::I4(-1), VT_UI4, DISP_E_OVERFLOW, {}},
        {"4294967295 to UI4", Variant::R8(4294967295.0), VT_UI4, S_OK, Typed(VT_UI4, 4294967295.0)},
        // Booleans are -1 and 0 as numbers; numbers are true when nonzero.
        {"true to I4", Variant::Bool(true), VT_I4, S_OK, Variant::I4(-1)},
        {"true to R8", Variant::Bool(true), VT_R8, S_OK, Variant::R8(-1)},
        {"0 to BOOL", Variant::I4(0), VT_BOOL, S_OK, Variant::Bool(false)},
        {"0.1 to BOOL", Variant::R8(0.1), VT_BOOL, S_OK, Variant::Bool(true)},
        // EMPTY is zero, empty text and false; NULL becomes nothing else.
        {"empty to I4", Empty(), VT_I4, S_OK, Variant::I4(0)},
        {"empty to BSTR", Empty(), VT_BSTR, S_OK, Text(u"")},
        {"empty to BOOL", Empty(), VT_BOOL, S_OK, Variant::Bool(false)},
        {"empty to NULL", Empty(), VT_NULL, S_OK, Variant::Null()},
        {"null to I4", Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"null to BSTR", Variant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        {"null to NULL", Variant::Null(), VT_NULL, S_OK, Variant::Null()},
        {"null to VARIANT", Variant::Null(), VT_VARIANT, S_OK, Variant::Null()},
        // Text to numbers.
        {"blanks around 42", Text(u" 42\t"), VT_I4, S_OK, Variant::I4(42)},
        {"&H10", Text(u"&H10"), VT_I4, S_OK, Variant::I4(16)},
        {"&HFFFFFFFF is -1", Text(u"&hFFFFFFFF"), VT_I4, S_OK, Variant::I4(-1)},
        {"&HFFFF is -1", Text(u"&HFFFF"), VT_I2, S_OK, Variant::I2(-1)},
        {"1.5 text to I4", Text(u"1.5"), VT_I4, S_OK, Variant::I4(2)},
        {"-0.5 text to I4", Text(u"-0.5"), VT_I4, S_OK, Variant::I4(0)},
        {"1e3 to I4", Text(u"1e3"), VT_I4, S_OK, Variant::I4(1000)},
        {".25 to R8", Text(u".25"), VT_R8, S_OK, Variant::R8(0.25)},
        {"too large for I4", Text(u"99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
        {"too large for R8", Text(u"1e999"), VT_R8, DISP_E_OVERFLOW, {}},
        {"letters", Text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"empty text", Text(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"trailing letters", Text(u"12abc"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {"C hexadecimal", Text(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"inf", Text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {"bare &H", Text(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        // Text to BOOL.
        {"True", Text(u"True"), VT_BOOL, S_OK, Variant::Bool(true)},
        {"FALSE", Text(u" FALSE "), VT_BOOL, S_OK, Variant::Bool(false)},
        {"0 text to BOOL", Text(u"0"), VT_BOOL, S_OK, Variant::Bool(false)},
        {"2 text to BOOL", Text(u"2"), VT_BOOL, S_OK, Variant::Bool(true)},
        {"yes", Text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        // Numbers to text: the shortest decimal that reads back.
        {"0.1 to text", Variant::R8(0.1), VT_BSTR, S_OK, Text(u"0.1")},
        {"0.1+0.2 to text", Variant::R8(0.1 + 0.2), VT_BSTR, S_OK, Text(u"0.30000000000000004")},
        {"1e21 to text", Variant::R8(1e21), VT_BSTR, S_OK, Text(u"1E+21")},
        {"-7 to text", Variant::I4(-7), VT_BSTR, S_OK, Text(u"-7")},
        {"true to text", Variant::Bool(true), VT_BSTR, S_OK, Text(u"-1")},
        // Dates.
        {"noon to text", Variant::Date(0.5), VT_BSTR, S_OK, Text(u"12:00:00")},
        {"2020-01-01 to text", Variant::Date(43831), VT_BSTR, S_OK, Text(u"2020/01/01")},
        {"before day zero", Variant::Date(-1.25), VT_BSTR, S_OK, Text(u"1899/12/29 06:00:00")},
        {"text to date", Text(u"2020-01-01 12:00"), VT_DATE, S_OK, Variant::Date(43831.5)},
        {"no such day", Text(u"2021-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {"year 10000", Variant::R8(2958466.0), VT_DATE, DISP_E_OVERFLOW, {}},
        {"last second of 9999 to text", Variant::Date(2958465.99999), VT_BSTR, S_OK, Text(u"9999/12/31 23:59:59")},
        {"date past 9999 to text", Variant::Date(1e300), VT_BSTR, DISP_E_OVERFLOW, {}},
        {"NaN date to text", Variant::Date(nan), VT_BSTR, DISP_E_OVERFLOW, {}},
        // Error codes and objects are not numbers.
        {"error to I4", Variant::Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"error to error", Variant::Error(E_FAIL), VT_ERROR, S_OK, Variant::Error(E_FAIL)},
        {"I4 to DISPATCH", Variant::I4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        {"text to UNKNOWN", Text(u"x"), VT_UNKNOWN, DISP_E_TYPEMISMATCH, {}},
        {"empty to DISPATCH", Empty(), VT_DISPATCH, S_OK, Variant::Dispatch(nullptr)},
        // Types outside the model.
        {"to a pointer type", Variant::I4(1), VT_PTR, DISP_E_BADVARTYPE, {}},
        {"to a by-reference type", Variant::I4(1), VT_I4 | VT_BYREF, DISP_E_TYPEMISMATCH, {}},
    };
    return cases;
}

// The type is compared first, so an I2 of 2 differs from an I4 of 2. Text is compared by content
// because equal strings live in separate allocations. Everything else is compared as the whole
// 64-bit llVal, so the bytes beyond a narrow member such as iVal count too and both sides must
// fill them alike.
bool SameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) return false;
    if (a.vt == VT_BSTR) return TextOf(a) == TextOf(b);
    // A date is a double in the same storage, so dblVal reads both types. The comparison is exact,
    // and a NaN would not even equal itself; the NaN rows expect an error and never get here with
    // one.
    if (a.vt == VT_R8 || a.vt == VT_DATE) return a.dblVal == b.dblVal;
    return a.llVal == b.llVal;
}

TEST_P(ChangeType, Coerces)
{
    const Coercion& c = Coercions()[static_cast<std::size_t>(GetParam())];
    // No row expects 12345, so a conversion that reports success without writing its result is
    // caught, and after a failure the same value shows that nothing was touched.
    Variant result = Variant::I4(12345);
    EXPECT_EQ(VariantChangeType(result.get(), c.source.get(), 0, c.target), c.result) << c.name;
    if (c.result == S_OK)
        EXPECT_TRUE(SameValue(*result.get(), *c.expected.get()))
            << c.name << ": got " << Describe(*result.get()) << ", want " << Describe(*c.expected.get());
    else // a failure leaves the destination as it was
        EXPECT_TRUE(SameValue(*result.get(), *Variant::I4(12345).get())) << c.name;
}

// The range excludes its upper end, so the last index is size minus one, and a new row gets its
// own test without a change here.
INSTANTIATE_TEST_SUITE_P(Table, ChangeType, testing::Range(0, static_cast<int>(Coercions().size())),
                         [](const testing::TestParamInfo<int>& param_info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores: "0.1+0.2
                             // to text" becomes 0_1_0_2_to_text. The cast matters because isalnum
                             // is undefined for negative char values.
                             for (const char* p = Coercions()[static_cast<std::size_t>(param_info.param)].name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The same conversion without the flag gives "-1", as the table shows, so the word comes from
// VARIANT_ALPHABOOL alone.
TEST(ChangeTypeFlags, AlphaBoolGivesWords)
{
    Variant result;
    ASSERT_EQ(VariantChangeType(result.get(), Variant::Bool(true).get(), VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(result.get()->bstrVal), u"True");
}

// With one VARIANT as both source and destination, the old string may be freed only after it has
// been read. The value goes from text to number and back, so both a source that owns memory and
// one that does not are covered.
TEST(ChangeTypeInPlace, DestinationMayBeTheSource)
{
    Variant v = Text(u"12");
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_I4), S_OK);
    EXPECT_EQ(v.type(), VT_I4);
    EXPECT_EQ(v.get()->lVal, 12);

    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(v.get()->bstrVal), u"12");
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_BSTR), S_OK); // same type: a copy replaces it
    EXPECT_EQ(std::u16string(v.get()->bstrVal), u"12");
}

TEST(ChangeTypeByReference, ReadsThroughTheReferenceAndLeavesItAlone)
{
    LONG number = 7;
    // A raw VARIANT is used because it merely points at the local number. It owns nothing, so it
    // needs no VariantClear at the end.
    VARIANT byNumber;
    VariantInit(&byNumber);
    byNumber.vt = VT_I4 | VT_BYREF;
    byNumber.plVal = &number;
    Variant text;
    ASSERT_EQ(VariantChangeType(text.get(), &byNumber, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(text.get()->bstrVal), u"7");

    // inner stays the owner of the string while byVariant only borrows it. The conversion has to
    // look through the reference to find the text "5" before it can parse it.
    Variant inner = Text(u"5");
    VARIANT byVariant;
    VariantInit(&byVariant);
    byVariant.vt = VT_VARIANT | VT_BYREF;
    byVariant.pvarVal = inner.get();
    Variant converted;
    ASSERT_EQ(VariantChangeType(converted.get(), &byVariant, 0, VT_I4), S_OK);
    EXPECT_EQ(converted.get()->lVal, 5);
    EXPECT_EQ(inner.type(), VT_BSTR);

    // Converted in place, the reference is dropped, not what it points at.
    ASSERT_EQ(VariantChangeType(&byVariant, &byVariant, 0, VT_R8), S_OK);
    // The VARIANT now holds a plain real, which owns no memory, so it can go out of scope without
    // being cleared.
    EXPECT_EQ(byVariant.vt, VT_R8);
    EXPECT_EQ(std::u16string(inner.get()->bstrVal), u"5");
}

TEST(ChangeTypeObjects, DispatchAndUnknownByQueryInterface)
{
    CountingObject both;
    CountingObject unknownOnly(false);
    {
        // The Variants live in their own block so that their destructors have released their
        // references before the final counts.
        Variant asUnknown = Variant::Unknown(&both);
        Variant asDispatch;
        ASSERT_EQ(VariantChangeType(asDispatch.get(), asUnknown.get(), 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(asDispatch.get()->pdispVal, static_cast<IDispatch*>(&both));
        // Three references: the one the object starts with, one held by asUnknown and one gained
        // for asDispatch.
        EXPECT_EQ(both.references, 3u);
        ASSERT_EQ(VariantChangeType(asUnknown.get(), asDispatch.get(), 0, VT_UNKNOWN), S_OK);
        // asUnknown gave up its old reference and took a new one, so the total stays at three. A
        // missing release would give four.
        EXPECT_EQ(both.references, 3u);

        // An object that does not offer IDispatch yields a type mismatch, and the destination
        // keeps its I4. Objects have no text form in this table of conversions either, so VT_BSTR
        // is refused too.
        Variant plain = Variant::Unknown(&unknownOnly);
        Variant untouched = Variant::I4(1);
        EXPECT_EQ(VariantChangeType(untouched.get(), plain.get(), 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(untouched.type(), VT_I4);
        EXPECT_EQ(VariantChangeType(untouched.get(), plain.get(), 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    }
    EXPECT_EQ(both.references, 1u);
    EXPECT_EQ(unknownOnly.references, 1u);
}

TEST(VariantLifetime, ClearReleasesOwnedValuesButNotReferences)
{
    CountingObject object;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    // Storing the pointer by hand adds no reference. This call gives v one of its own, which
    // VariantClear then releases, taking the count from 2 back to 1.
    object.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // Here v points at a pointer that it does not own. Clearing it must not call Release, or the
    // count would drop to 0 while the object is still in use.
    IDispatch* borrowed = &object;
    v.vt = VT_DISPATCH | VT_BYREF;
    v.ppdispVal = &borrowed;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.references, 1u);

    v.vt = 0x7FF; // not a type
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantLifetime, CopyDuplicatesTextAndAddsReferences)
{
    CountingObject object;
    {
        // The explicit length keeps the zero in the middle, where a view made from the bare
        // literal would end after "a". A copy that relied on the terminator would report 1 instead
        // of 3.
        Variant text = Text(std::u16string_view(u"a\0b", 3));
        Variant copy;
        ASSERT_EQ(VariantCopy(copy.get(), text.get()), S_OK);
        EXPECT_NE(copy.get()->bstrVal, text.get()->bstrVal);
        EXPECT_EQ(SysStringLen(copy.get()->bstrVal), 3u);

        Variant holder = Variant::Dispatch(&object);
        Variant second = holder;
        // The object's own reference plus one each for holder and second, which shows that copying
        // the wrapper adds a reference.
        EXPECT_EQ(object.references, 3u);
        ASSERT_EQ(VariantCopy(second.get(), text.get()), S_OK); // the old value is cleared first
        EXPECT_EQ(object.references, 2u);
        // Copying a VARIANT onto itself must neither drop its value nor add a reference: the count
        // stays at the object's own plus the one in holder.
        EXPECT_EQ(VariantCopy(holder.get(), holder.get()), S_OK);
        EXPECT_EQ(object.references, 2u);
    }
    EXPECT_EQ(object.references, 1u);
}

TEST(VariantLifetime, CopyIndFollowsReferences)
{
    // The test owns this string and byText only points at it, so it is freed by hand below. The
    // copy is a separate allocation that its Variant frees.
    BSTR owned = SysAllocString(u"kept");
    VARIANT byText;
    VariantInit(&byText);
    byText.vt = VT_BSTR | VT_BYREF;
    byText.pbstrVal = &owned;
    Variant copy;
    ASSERT_EQ(VariantCopyInd(copy.get(), &byText), S_OK);
    EXPECT_EQ(copy.type(), VT_BSTR);
    EXPECT_NE(copy.get()->bstrVal, owned);
    EXPECT_EQ(std::u16string(copy.get()->bstrVal), u"kept");
    SysFreeString(owned);

    // A reference to a reference to a variant is refused.
    Variant inner = Variant::I4(3);
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_VARIANT | VT_BYREF;
    first.pvarVal = inner.get();
    // This one reaches inner in two hops, through first, while first needs a single hop. One hop
    // gives 3; two give E_INVALIDARG.
    VARIANT second;
    VariantInit(&second);
    second.vt = VT_VARIANT | VT_BYREF;
    second.pvarVal = &first;
    EXPECT_EQ(VariantCopyInd(copy.get(), &first), S_OK);
    EXPECT_EQ(copy.get()->lVal, 3);
    EXPECT_EQ(VariantCopyInd(copy.get(), &second), E_INVALIDARG);
}

TEST(VariantOwner, AttachDetachAndMove)
{
    // One string passes from raw to owner to moved to back. Each holder must be VT_EMPTY once it
    // has handed the string on, otherwise two of them would free it.
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_BSTR;
    raw.bstrVal = SysAllocString(u"x");
    Variant owner = Variant::Attach(raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    Variant moved = std::move(owner);
    // Reading owner after the move is intended: the wrapper promises to be empty then, not merely
    // valid.
    EXPECT_EQ(owner.type(), VT_EMPTY);
    VARIANT back = moved.detach();
    EXPECT_EQ(moved.type(), VT_EMPTY);
    EXPECT_EQ(std::u16string(back.bstrVal), u"x");
    // After detach no wrapper frees the string any more, so whoever received it has to clear it.
    EXPECT_EQ(VariantClear(&back), S_OK);
    moved = Variant::I4(4);
    // out() empties the Variant before giving its address away, so a callee can write a new value
    // without leaking the old one.
    EXPECT_EQ(moved.out()->vt, VT_EMPTY);
}

} // namespace
