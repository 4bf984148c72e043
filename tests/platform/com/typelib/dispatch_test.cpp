// Late-bound calls through the probe's type information: names, conversions,
// defaults, results and every failure a script can provoke.
#include "platform/com/errorinfo.h"
#include "probe_library.h"

#include <string>

namespace lz::test {
namespace {

// Runs late-bound calls against a live ProbeObject and checks what came back and what the object
// reports it was given. The fixture loads the probe library, takes the type information of
// IProbeExt and creates a probe with tag 5. The tests then go through Method or Call, which pass
// the type information and the object to DispInvoke. Most expectations compare the text the probe
// builds from its arguments, so a wrong conversion shows up in that string. The live-object count
// taken at the end of SetUp must hold again in TearDown, when the locals of the test body are
// already gone.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = LoadProbeLibrary();
        info = ProbeInfo(library.get());
        ASSERT_TRUE(info);
        probe = ComPtr<IProbeExt>(new ProbeObject(5));
        // Counted after the fixture's own probe exists, because that probe is still alive in
        // TearDown. Taken one line earlier, the count would be one short and the check would fail.
        livesBefore = liveProbes.load();
    }
    void TearDown() override
    {
        // No call may keep a reference to an argument or a result behind.
        EXPECT_EQ(liveProbes.load(), livesBefore);
    }

    CallResult Method(DISPID id, std::vector<Variant> arguments)
    {
        // Both flags are set so that one helper reaches methods and property gets alike. Puts need
        // their own flag and go through Call directly.
        return Call(info.get(), probe.get(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(arguments));
    }
    std::string Text(const CallResult& r)
    {
        EXPECT_EQ(r.value.type(), VT_BSTR);
        // The type is checked again before bstrVal is read: EXPECT_EQ lets the test go on, and
        // with another type that union member would not be a string pointer.
        return r.value.type() == VT_BSTR ? Bstr(r.value.get()->bstrVal).utf8() : std::string();
    }

    ComPtr<ITypeLib> library;
    ComPtr<ITypeInfo> info;
    ComPtr<IProbeExt> probe;
    int livesBefore = 0;
};

TEST_F(DispatchTest, NamesMatchWithoutRegardToCase)
{
    struct Case {
        std::vector<const char16_t*> names;
        HRESULT hr;
        // The first id is the member's, the others are zero-based parameter positions. "Flag" and
        // "noDEFAULT" give 2 and 5 because they are the third and sixth parameters of Defaults.
        std::vector<DISPID> ids;
    };
    const Case cases[] = {
        {{u"text"}, S_OK, {1}},
        {{u"TEXT", u"VALUE"}, S_OK, {1, 0}},
        {{u"defaults", u"Flag", u"noDEFAULT"}, S_OK, {5, 2, 5}},
        {{u"extra"}, S_OK, {0x60030000}},       // own member of the derived interface
        {{u"_newenum"}, S_OK, {-4}},
        {{u"Missing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Text", u"nope", u"value"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN, 0}},
        {{u"Tex"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
        // Filled with a value no case expects, so an element the call left unwritten would fail
        // the comparison. This matters after an unknown name: "nope" gets DISPID_UNKNOWN, yet
        // "value" behind it must still resolve to 0.
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(DispGetIDsOfNames(info.get(), names.data(), static_cast<UINT>(names.size()), ids.data()), c.hr)
            << Utf16ToUtf8(c.names[0]);
        EXPECT_EQ(ids, c.ids) << Utf16ToUtf8(c.names[0]);
    }
}

TEST_F(DispatchTest, ArgumentsAreConvertedToEachParameterType)
{
    // Script numbers arrive as R8 and texts as BSTR; each lands in its declared type.
    CallResult r = Method(2, {Variant::R8(-7), Variant::Text(u"12"), Variant::I4(1), Variant::R8(40000.5),
                              Variant::Text(u"16"), Variant::R8(2.5)});
    ASSERT_EQ(r.hr, S_OK);
    // The integer 1 became VARIANT_TRUE, hence b=-1, and the text "16" became a MODE. The last
    // parameter is itself a VARIANT, so its R8 arrives unconverted.
    EXPECT_EQ(Text(r), "i4=-7 int=12 b=-1 d=40000.50 m=16 v=R8:2.5");

    // A reference to a value converts like the value.
    LONG referenced = 99;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_I4 | VT_BYREF;
    // The argument holds just the address, so the referenced variable must outlive the call.
    byReference.plVal = &referenced;
    r = Method(2, {Variant::Attach(byReference), Variant::I4(0), Variant::Bool(false), Variant::Date(0),
                   Variant::I4(0), Variant::Text(u"x")});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(Text(r), "i4=99 int=0 b=0 d=0.00 m=0 v=BSTR:x");
}

TEST_F(DispatchTest, ResultsCarryTheirTypes)
{
    CallResult r = Method(1, {Variant::Text(u"a\u00e9")});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(Text(r), "<a\xc3\xa9>");

    // The flag is set on the object directly, so the dispatch call that follows tests the get
    // alone.
    ASSERT_EQ(probe->put_Flag(VARIANT_TRUE), S_OK);
    r = Call(info.get(), probe.get(), 3, DISPATCH_PROPERTYGET, {});
    EXPECT_EQ(r.value.type(), VT_BOOL);
    EXPECT_EQ(r.value.get()->boolVal, VARIANT_TRUE);

    r = Method(4, {});
    EXPECT_EQ(r.value.type(), VT_DATE);
    // 40000.25 has an exact binary form, so comparing the doubles for equality is sound.
    EXPECT_EQ(r.value.get()->date, 40000.25);

    r = Method(0, {Variant::I4(1)}); // VARIANT results pass as they are
    EXPECT_EQ(Text(r), "first");
    r = Method(0, {Variant::I4(4)});
    EXPECT_EQ(r.value.type(), VT_I4);
    EXPECT_EQ(r.value.get()->lVal, 8);

    r = Method(9, {}); // an enumeration result is an I4
    EXPECT_EQ(r.value.type(), VT_I4);
    EXPECT_EQ(r.value.get()->lVal, MODE_WIDE);

    // Extra multiplies its count by three: the R8 4 is converted to an INT and 12 comes back.
    r = Method(0x60030000, {Variant::R8(4)});
    EXPECT_EQ(r.value.type(), VT_I4);
    EXPECT_EQ(r.value.get()->lVal, 12);

    r = Method(DISPID_NEWENUM, {});
    EXPECT_EQ(r.value.type(), VT_UNKNOWN);

    // An interface derived from IDispatch comes back as a dispatch reference.
    r = Method(6, {});
    ASSERT_EQ(r.value.type(), VT_DISPATCH);
    ComPtr<IProbe> child;
    // The child is asked for IProbe rather than cast, and then holds a reference of its own beside
    // the one in the result.
    ASSERT_EQ(r.value.get()->pdispVal->QueryInterface(IID_IProbe, child.outVoid()), S_OK);
    LONG tag = 0;
    EXPECT_EQ(child->get_Tag(&tag), S_OK);
    // Child makes its object with the parent's tag plus one, here 5 + 1.
    EXPECT_EQ(tag, 6);
}

TEST_F(DispatchTest, InterfaceArgumentsAreAskedForTheirInterface)
{
    ComPtr<IProbeExt> other(new ProbeObject(42));
    struct Case {
        Variant first;
        Variant second;
        HRESULT hr;
        // Adopt returns the tag of its first argument, or -1 for a null one, and adds 1000 if the
        // second is not null. So 1042 shows that both pointers arrived, and -1 that empty and
        // VT_NULL variants both became null pointers.
        LONG tag;
    };
    Case cases[] = {
        {Variant::Dispatch(other.get()), Variant(), S_OK, 42},
        {Variant::Unknown(other.get()), Variant::Unknown(other.get()), S_OK, 1042},
        {Variant(), Variant::Null(), S_OK, -1},
        {Variant::I4(3), Variant(), DISP_E_TYPEMISMATCH, 0},
    };
    for (Case& c : cases) {
        CallResult r = Method(7, {c.first, c.second});
        EXPECT_EQ(r.hr, c.hr);
        // A refused call has no result, so its value must not be read as a LONG.
        if (c.hr == S_OK) {
            EXPECT_EQ(r.value.get()->lVal, c.tag);
        }
    }
}

TEST_F(DispatchTest, OmittedOptionalParametersTakeTheirDefaults)
{
    CallResult r = Method(5, {Variant::Text(u"r")});
    ASSERT_EQ(r.hr, S_OK);
    // Each kind of omission has its own outcome. Mode, flag, given and text have defaults in the
    // library. An optional VARIANT without one receives VT_ERROR with DISP_E_PARAMNOTFOUND, and an
    // optional BSTR without one receives a null pointer.
    EXPECT_EQ(Text(r),
              "required=r mode=20 flag=-1 given=I4:7 omitted=ERROR:80020004 noDefault=(null) text=dflt");

    // A VT_ERROR of DISP_E_PARAMNOTFOUND stands for an argument left out in the middle.
    r = Method(5, {Variant::Text(u"r"), Variant::Error(DISP_E_PARAMNOTFOUND), Variant::Bool(false),
                   Variant::Error(DISP_E_PARAMNOTFOUND), Variant::I4(3), Variant::Text(u"n")});
    ASSERT_EQ(r.hr, S_OK);
    // Mode and given fall back to 20 and 7 although later arguments are present, so a placeholder
    // does not shift the arguments behind it.
    EXPECT_EQ(Text(r), "required=r mode=20 flag=0 given=I4:7 omitted=I4:3 noDefault=n text=dflt");
}

TEST_F(DispatchTest, PropertyPutTakesTheNamedOrTheOnlyArgument)
{
    // A put normally names its value DISPID_PROPERTYPUT. The I4 1 must reach the object as
    // VARIANT_TRUE, which is -1.
    CallResult r = Call(info.get(), probe.get(), 3, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, {DISPID_PROPERTYPUT});
    EXPECT_EQ(r.hr, S_OK);
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(probe->get_Flag(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // Here the value is not named and must still be taken as the new one, with the text "31"
    // converted to a LONG.
    r = Call(info.get(), probe.get(), 0x60020000, DISPATCH_PROPERTYPUT, {Variant::Text(u"31")});
    EXPECT_EQ(r.hr, S_OK);
    LONG tag = 0;
    EXPECT_EQ(probe->get_Tag(&tag), S_OK);
    EXPECT_EQ(tag, 31);
    EXPECT_EQ(r.value.type(), VT_EMPTY);
}

TEST_F(DispatchTest, CallsThatCannotBeMadeFail)
{
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<Variant> arguments;
        std::vector<DISPID> named;
        HRESULT hr;
        // An index into rgvarg, which runs backwards: argument i of n is found at n - 1 - i. The
        // first of six is therefore 5, as in the case of 1e20, which exceeds the range of a LONG.
        UINT argumentError;
    };
    // The value CallResult starts with. Finding it again proves that the call reported no argument
    // index.
    const UINT untouched = 0xFFFFFFFF;
    Case cases[] = {
        {"unknown id", 999, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, untouched},
        {"put of a get-only property", 4, DISPATCH_PROPERTYPUT, {Variant::R8(1)}, {DISPID_PROPERTYPUT},
         DISP_E_MEMBERNOTFOUND, untouched},
        {"required argument left out", 1, DISPATCH_METHOD, {}, {}, DISP_E_PARAMNOTOPTIONAL, untouched},
        {"required argument as PARAMNOTFOUND", 1, DISPATCH_METHOD, {Variant::Error(DISP_E_PARAMNOTFOUND)}, {},
         DISP_E_PARAMNOTOPTIONAL, untouched},
        {"too many arguments", 1, DISPATCH_METHOD, {Variant::Text(u"a"), Variant::Text(u"b")}, {},
         DISP_E_BADPARAMCOUNT, untouched},
        {"named argument of a method", 1, DISPATCH_METHOD, {Variant::Text(u"a")}, {0}, DISP_E_NONAMEDARGS,
         untouched},
        {"other named argument of a put", 3, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, {7}, DISP_E_NONAMEDARGS,
         untouched},
        {"put without a value", 3, DISPATCH_PROPERTYPUT, {}, {}, DISP_E_BADPARAMCOUNT, untouched},
        // rgvarg holds the last argument first: the fourth of six is index 2.
        {"text that is no number", 2, DISPATCH_METHOD,
         {Variant::I4(1), Variant::I4(2), Variant::Bool(true), Variant::Text(u"not a date"), Variant::I4(0),
          Variant::I4(0)},
         {}, DISP_E_TYPEMISMATCH, 2},
        {"number too large", 2, DISPATCH_METHOD,
         {Variant::R8(1e20), Variant::I4(2), Variant::Bool(true), Variant::Date(1), Variant::I4(0), Variant::I4(0)},
         {}, DISP_E_OVERFLOW, 5},
    };
    for (Case& c : cases) {
        CallResult r = Call(info.get(), probe.get(), c.id, c.flags, c.arguments, c.named);
        EXPECT_EQ(r.hr, c.hr) << c.what;
        EXPECT_EQ(r.argumentError, c.argumentError) << c.what;
        // A failed call must leave the result empty, whichever check stopped it.
        EXPECT_EQ(r.value.type(), VT_EMPTY) << c.what;
    }
}

TEST_F(DispatchTest, PostedRecordBecomesTheException)
{
    const HRESULT code = MakeHresult(0x80000201);
    EXCEPINFO exception{};
    // Fail returns the code it is given and, with a true second argument, posts an error record
    // first. The record turns the outcome into DISP_E_EXCEPTION, and the code itself moves to
    // scode.
    CallResult r = Call(info.get(), probe.get(), 8, DISPATCH_METHOD, {Variant::I4(code), Variant::Bool(true)}, {},
                        &exception);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, code);
    // The strings in EXCEPINFO belong to the caller. Attach takes over the first two, and the help
    // file is freed by hand, which is harmless if it is null.
    EXPECT_EQ(Bstr::Attach(exception.bstrSource).utf8(), "Probe");
    EXPECT_EQ(Bstr::Attach(exception.bstrDescription).utf8(), "went wrong");
    EXPECT_EQ(exception.dwHelpContext, 17u);
    SysFreeString(exception.bstrHelpFile);

    // Without a record the member's own code comes back, and EXCEPINFO stays as it was.
    EXCEPINFO untouched{};
    r = Call(info.get(), probe.get(), 8, DISPATCH_METHOD, {Variant::I4(E_ACCESSDENIED), Variant::Bool(false)}, {},
             &untouched);
    EXPECT_EQ(r.hr, E_ACCESSDENIED);
    EXPECT_EQ(untouched.scode, 0);
    EXPECT_EQ(untouched.bstrDescription, nullptr);

    // A record left over from before the call is not this call's.
    ComPtr<ICreateErrorInfo> writer;
    ASSERT_EQ(CreateErrorInfo(writer.out()), S_OK);
    ComPtr<IErrorInfo> stale;
    ASSERT_EQ(writer.as(stale), S_OK);
    // The record is posted on this thread before a call that posts none. If it were mistaken for
    // the call's own, the result would be DISP_E_EXCEPTION instead of E_FAIL.
    ASSERT_EQ(SetErrorInfo(0, stale.get()), S_OK);
    r = Call(info.get(), probe.get(), 8, DISPATCH_METHOD, {Variant::I4(E_FAIL), Variant::Bool(false)}, {},
             &untouched);
    EXPECT_EQ(r.hr, E_FAIL);

    // Without EXCEPINFO the record stays for the caller to read.
    r = Call(info.get(), probe.get(), 8, DISPATCH_METHOD, {Variant::I4(E_FAIL), Variant::Bool(true)});
    EXPECT_EQ(r.hr, E_FAIL);
    ComPtr<IErrorInfo> left;
    // Reading the record also takes it off the thread, so it does not linger into a later test.
    EXPECT_EQ(GetErrorInfo(0, left.out()), S_OK);
    EXPECT_TRUE(left);
}

} // namespace
} // namespace lz::test
