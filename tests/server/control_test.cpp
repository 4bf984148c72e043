// The control's own members (Filter, LangCode), the filter's storage, and the
// control's persistence through a property bag.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "runtime/LumenaZem.h"
#include "src/control/cert_filter.h"
#include "src/control/control.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

// Calls any getter that returns a BSTR, given as a member pointer, so the same helper serves the
// control class and the ICertFilter interface. The text is copied into a string because the BSTR
// is freed when the helper returns.
template <class Object, class Getter>
std::u16string Text(Object* object, Getter getter)
{
    lz::Bstr text;
    EXPECT_EQ((object->*getter)(text.out()), S_OK);
    EXPECT_NE(text.get(), nullptr); // an absent text reads as the empty text, not as null
    return std::u16string(text.view());
}

// Makes a control directly, without class object or registration. The returned pointer holds the
// reference.
lz::ComPtr<lz::Control> NewControl()
{
    lz::ComPtr<lz::Control> control;
    EXPECT_EQ(lz::MakeObject<lz::Control>(control), S_OK);
    return control;
}

TEST(ControlTest, LangCodeIsEnglishOnlyForEn)
{
    const lz::ComPtr<lz::Control> control = NewControl();
    // Before anything is set the language reads as CN.
    EXPECT_EQ(Text(control.get(), &lz::Control::get_LangCode), u"CN");
    struct Case {
        std::optional<std::u16string> given; // nullopt: no text at all
        const char16_t* reads;
    };
    // The expected results alternate between EN and CN, starting from the CN of a new control. A
    // setter that ignored a value would therefore leave the previous answer and fail. Case does
    // not matter, but the text must match as a whole: a trailing space or a third letter gives CN.
    const Case cases[] = {
        {u"en", u"EN"},  {u"CN", u"CN"}, {u"eN", u"EN"}, {u"JP", u"CN"},
        {u"EN", u"EN"},  {u"", u"CN"},   {u"EN", u"EN"}, {u"EN ", u"CN"},
        {u"EN", u"EN"},  {std::nullopt, u"CN"},
        {std::u16string(u"EN\0X", 4), u"EN"}, // as narrow text it ends at the zero
        {u"ENG", u"CN"},
    };
    for (const Case& c : cases) {
        lz::Bstr given;
        // Without a given text the BSTR is left as constructed, which is the case of a setter
        // called with no text.
        if (c.given) given = lz::Bstr(*c.given);
        EXPECT_EQ(control->put_LangCode(given.get()), S_OK);
        EXPECT_EQ(Text(control.get(), &lz::Control::get_LangCode), c.reads)
            << (c.given ? lz::Utf16ToUtf8(*c.given) : "(none)");
    }
    EXPECT_EQ(control->get_LangCode(nullptr), E_POINTER);
}

TEST(ControlTest, FilterIsMadeOnceAndKept)
{
    const lz::ComPtr<lz::Control> control = NewControl();
    lz::ComPtr<ICertFilter> first, second;
    ASSERT_EQ(control->get_Filter(first.out()), S_OK);
    ASSERT_EQ(control->get_Filter(second.out()), S_OK);
    // Both pointers have the same interface type, so equal addresses mean the same filter.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(control->get_Filter(nullptr), E_POINTER);

    ASSERT_EQ(first->put_Subject(lz::Bstr(u"CN=Kept").get()), S_OK);
    // With both client references gone, only the control can keep the filter alive. Reading the
    // subject back afterwards shows that the object survived and was not made anew.
    first.reset();
    second.reset();
    ASSERT_EQ(control->get_Filter(first.out()), S_OK);
    EXPECT_EQ(Text(first.get(), &ICertFilter::get_Subject), u"CN=Kept");
}

TEST(ControlTest, FilterStoresItsCriteria)
{
    lz::ComPtr<lz::CertFilter> filter;
    ASSERT_EQ(lz::MakeObject<lz::CertFilter>(filter), S_OK);
    using Getter = HRESULT (STDMETHODCALLTYPE ICertFilter::*)(BSTR*);
    using Setter = HRESULT (STDMETHODCALLTYPE ICertFilter::*)(BSTR);
    // Pairs each text property with its getter and setter, so one loop puts all four through the
    // same steps.
    const std::pair<Getter, Setter> texts[] = {
        {&ICertFilter::get_Subject, &ICertFilter::put_Subject},
        {&ICertFilter::get_Issuer, &ICertFilter::put_Issuer},
        {&ICertFilter::get_SerialNumber, &ICertFilter::put_SerialNumber},
        {&ICertFilter::get_CSP, &ICertFilter::put_CSP},
    };
    // The member pointers belong to ICertFilter, so the calls go through that interface and not
    // through the class.
    ICertFilter* criteria = filter.get();
    LONG machine = -1;
    ASSERT_EQ(criteria->get_UseLocalMachineCertStore(&machine), S_OK);
    EXPECT_EQ(machine, 0);
    for (const auto& [get, put] : texts) {
        // Also shows that the properties written in earlier rounds did not spill into this one.
        EXPECT_EQ(Text(criteria, get), u"");
        // The length 9 covers four characters, the zero and four more. Without it the string would
        // already end at the zero and the case would not be tested.
        ASSERT_EQ((criteria->*put)(lz::Bstr(std::u16string(u"0A1B\0tail", 9)).get()), S_OK);
        EXPECT_EQ(Text(criteria, get), u"0A1B"); // kept up to the first NUL
        ASSERT_EQ((criteria->*put)(nullptr), S_OK); // no text: absent again
        EXPECT_EQ(Text(criteria, get), u"");
        // Leaves every property filled, so that Clear below has something to remove.
        ASSERT_EQ((criteria->*put)(lz::Bstr(u"set").get()), S_OK);
    }
    EXPECT_EQ(Text(criteria, &ICertFilter::get_Issuer), u"set");
    // The number comes back exactly as given; it is not reduced to 0 or 1.
    for (const LONG value : {1, -5, 0x7FFFFFFF}) {
        ASSERT_EQ(criteria->put_UseLocalMachineCertStore(value), S_OK);
        ASSERT_EQ(criteria->get_UseLocalMachineCertStore(&machine), S_OK);
        EXPECT_EQ(machine, value);
    }

    ASSERT_EQ(criteria->Clear(), S_OK);
    for (const auto& [get, put] : texts) EXPECT_EQ(Text(criteria, get), u"");
    // Inside the filter a cleared text is really null, although the getter reports it as an empty
    // text. Code using Csp() can thus tell an absent criterion from a present one.
    EXPECT_EQ(filter->Csp().get(), nullptr);
    ASSERT_EQ(criteria->get_UseLocalMachineCertStore(&machine), S_OK);
    EXPECT_EQ(machine, 0);
    EXPECT_EQ(criteria->get_CSP(nullptr), E_POINTER);
}

TEST(ControlTest, PersistsAsOrvakZemExt)
{
    const lz::ComPtr<lz::Control> control = NewControl();
    // Starts with an identifier that is not the expected one, so GetClassID must write it.
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(control->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OrvakZemExt);
    EXPECT_EQ(control->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(control->InitNew(), S_OK);
}

// A host's property bag: named variants, and a record of what was asked.
class FakeBag : public lz::Implements<IPropertyBag> {
public:
    // The table that answers QueryInterface. The control receives the bag as IPropertyBag, so that
    // is the interface listed.
    static std::span<const lz::InterfaceEntry<FakeBag>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<FakeBag> table[] = {lz::Answer<FakeBag, IPropertyBag>()};
        return table;
    }
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR property, VARIANT* value, IErrorLog* log) override
    {
        // The variant's type on entry is the type the caller wants. It is noted first, because the
        // conversion below overwrites the variant.
        requestedType = value->vt;
        errorLog = log;
        const auto found = values.find(property);
        // A missing property is reported as a failure, and the control's Load is expected to go on
        // without it.
        if (found == values.end()) return E_INVALIDARG;
        // Converts the stored value to the requested type, leaving the caller with a copy and the
        // bag with its own.
        return VariantChangeType(value, found->second.get(), 0, requestedType);
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR property, VARIANT* value) override
    {
        // A failure chosen by the test is returned before anything is stored.
        if (writeFailure) return writeFailure;
        // The caller keeps its variant, so the bag makes its own copy. An existing value is
        // replaced only once the copy has succeeded.
        lz::Variant copy;
        if (const HRESULT hr = VariantCopy(copy.out(), value); FAILED(hr)) return hr;
        values[property] = std::move(copy);
        return S_OK;
    }

    std::map<std::u16string, lz::Variant> values;
    // Holds a mark until Read is called, so a test can tell that a type was really requested.
    VARTYPE requestedType = VT_ILLEGAL_MARK;
    // Only remembered for comparison; no reference is taken and nothing is called through it.
    IErrorLog* errorLog = nullptr;
    HRESULT writeFailure = S_OK;

    static constexpr VARTYPE VT_ILLEGAL_MARK = 0xFFFF;

protected:
    FakeBag() = default;
    ~FakeBag() = default;
};

// Loading and saving go through the control's IDispatch, which needs the
// registered type library.
class PropertyBagTest : public testing::Test {
protected:
    // Runs once before the first test of the suite. The library is loaded from the test's file and
    // then registered, because the control's dispatch looks it up by registration and not by path.
    static void SetUpTestSuite()
    {
        lz::ComPtr<ITypeLib> library;
        ASSERT_EQ(LoadTypeLib(LZ_TEST_TYPE_LIBRARY, library.out()), S_OK);
        ASSERT_EQ(RegisterTypeLib(library.get(), LZ_TEST_TYPE_LIBRARY, nullptr), S_OK);
    }
    void SetUp() override
    {
        // Each test gets a new control and an empty bag, so no language or stored value carries
        // over.
        control_ = NewControl();
        ASSERT_EQ(lz::MakeObject<FakeBag>(bag_), S_OK);
    }
    std::u16string LangCode() { return Text(control_.get(), &lz::Control::get_LangCode); }

    lz::ComPtr<lz::Control> control_;
    lz::ComPtr<FakeBag> bag_;
};

TEST_F(PropertyBagTest, LoadAppliesLangCodeThroughItsSetter)
{
    IErrorLog* const log = reinterpret_cast<IErrorLog*>(0x1234); // only passed along
    bag_->values[u"LangCode"] = lz::Variant::Text(u"EN");
    ASSERT_EQ(control_->Load(bag_.get(), log), S_OK);
    EXPECT_EQ(LangCode(), u"EN");
    EXPECT_EQ(bag_->requestedType, VT_BSTR); // the bag is asked for the property's own type
    EXPECT_EQ(bag_->errorLog, log);

    // An unknown language becomes CN, as it does when set directly. Had Load stored the raw text,
    // JP would be read back.
    bag_->values[u"LangCode"] = lz::Variant::Text(u"JP");
    ASSERT_EQ(control_->Load(bag_.get(), nullptr), S_OK);
    EXPECT_EQ(LangCode(), u"CN");
}

TEST_F(PropertyBagTest, LoadWithoutTheValueLeavesLangCode)
{
    // EN differs from the initial CN, so a Load that reset the property would show.
    ASSERT_EQ(control_->put_LangCode(lz::Bstr(u"EN").get()), S_OK);
    bag_->values[u"Other"] = lz::Variant::Text(u"CN");
    EXPECT_EQ(control_->Load(bag_.get(), nullptr), S_OK);
    EXPECT_EQ(LangCode(), u"EN");
    EXPECT_EQ(control_->Load(nullptr, nullptr), E_POINTER);
}

TEST_F(PropertyBagTest, SaveWritesTheCurrentText)
{
    // The value is written although it is still the initial one and the last argument does not ask
    // for all properties.
    ASSERT_EQ(control_->Save(bag_.get(), TRUE, FALSE), S_OK);
    // Checked before the lookups below, since operator[] would itself create a missing entry.
    ASSERT_EQ(bag_->values.count(u"LangCode"), 1u);
    EXPECT_EQ(bag_->values[u"LangCode"].type(), VT_BSTR);
    EXPECT_EQ(lz::Utf16ToUtf8(bag_->values[u"LangCode"].get()->bstrVal), "CN");

    ASSERT_EQ(control_->put_LangCode(lz::Bstr(u"en").get()), S_OK);
    ASSERT_EQ(control_->Save(bag_.get(), FALSE, TRUE), S_OK);
    // The saved text is what the getter reports, so the lower-case input is stored as EN.
    EXPECT_EQ(lz::Utf16ToUtf8(bag_->values[u"LangCode"].get()->bstrVal), "EN");

    bag_->writeFailure = E_ACCESSDENIED;
    // The bag's own error must reach the host unchanged.
    EXPECT_EQ(control_->Save(bag_.get(), TRUE, TRUE), E_ACCESSDENIED);
    EXPECT_EQ(control_->Save(nullptr, TRUE, TRUE), E_POINTER);
}

} // namespace
