/*
 * Runs short scripts in a real ScriptHost against a fake automation object and checks both ends:
 * what the script printed or reported, and which calls reached the object. The fixture's Run
 * builds a new host for each script, adds the object as `o`, runs any preludes and then the
 * script, and hands back the exit code and texts after the host is gone. The fake records each
 * call and takes its result from Answer. After each test the count of live fakes must be back
 * where it started, so a reference the host kept makes the test fail. Two tests build their own
 * host to use a second object or to look inside after the run.
 */
#include "host/script_host.h"

#include "fake_automation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using lz::ComPtr;
using lz::Variant;
using namespace lz::testing;

// Run's result, with the script's own output kept apart from the error report. The exit code is 1
// after an uncaught error and otherwise the script's own.
struct Outcome {
    int exitCode;
    std::string output;
    std::string errors;
};

// The members of the test object, as a type library would describe them.
constexpr DISPID kValue = 1, kMethod = 2, kEcho = 3, kTypeOf = 4, kFail = 5, kSelf = 6, kPlain = 7, kChild = 8;

// Value is listed twice under one id, once to read and once to assign, and the assignment counts
// the new value as its parameter. Item has the id of the default member, so o(3) reaches it as
// well.
std::vector<FakeMember> TestMembers()
{
    return {
        {u"Item", DISPID_VALUE, INVOKE_PROPERTYGET, 1},
        {u"Value", kValue, INVOKE_PROPERTYGET},
        {u"Value", kValue, INVOKE_PROPERTYPUT, 1},
        {u"Method", kMethod, INVOKE_FUNC, 2},
        {u"Echo", kEcho, INVOKE_FUNC, 1},
        {u"TypeOf", kTypeOf, INVOKE_FUNC, 1},
        {u"Fail", kFail, INVOKE_FUNC, 2},
        {u"Self", kSelf, INVOKE_PROPERTYGET},
        {u"Plain", kPlain, INVOKE_PROPERTYGET},
        {u"Child", kChild, INVOKE_PROPERTYGET},
        {u"_NewEnum", DISPID_NEWENUM, INVOKE_PROPERTYGET},
    };
}

// Echo gives back its argument, TypeOf its variant type, Fail(code, text) fails
// with code (through an exception record when text is given).
FakeAnswer Answer(IDispatch* self, const RecordedCall& call)
{
    FakeAnswer answer;
    switch (call.member) {
    case kEcho:
        answer.result = call.arguments.at(0);
        break;
    case kTypeOf:
        answer.result = Variant::I4(call.arguments.at(0).type());
        break;
    case kFail: {
        // The code is read as a 32-bit integer, so scripts must pass it as one. `0x80004001 | 0`
        // gives -2147467263 and arrives as VT_I4, whereas plain 0x80004001 is 2147500033, which
        // does not fit and would arrive as a double.
        const HRESULT code = call.arguments.at(0).get()->lVal;
        if (call.arguments.size() > 1) {
            // With a text the call itself answers DISP_E_EXCEPTION and the real code travels in
            // the record, so the host has to take the number from there.
            answer.code = DISP_E_EXCEPTION;
            answer.exceptionCode = code;
            answer.exceptionText = std::u16string(call.arguments[1].get()->bstrVal);
        } else {
            answer.code = code;
        }
        break;
    }
    case kSelf:
        answer.result = Variant::Dispatch(self);
        break;
    case kPlain:
        answer.result = Variant::Unknown(MakePlainUnknown().get());
        break;
    case kChild:
        // A new object for each read, so two reads of Child differ in identity, and a script can
        // create many objects for the garbage collector.
        answer.result = Variant::Dispatch(MakeFakeObject(TestMembers(), Answer).get());
        break;
    case DISPID_NEWENUM: {
        // A number, a text and an object. The last is the collection itself, which lets a script
        // check that identity survives enumeration.
        std::vector<Variant> items;
        items.push_back(Variant::I4(1));
        items.push_back(Variant::Text(u"two"));
        items.push_back(Variant::Dispatch(self));
        answer.result = Variant::Unknown(MakeFakeEnumerator(std::move(items)).get());
        break;
    }
    default:
        // Reads of Value, calls of Method and Item, and assignments all end up here.
        answer.result = Variant::Text(u"answer");
    }
    return answer;
}

// Gives each test a fresh object and checks afterwards that nothing is still held. The test's own
// locals are already gone when TearDown runs, so they do not count.
class ScriptHostTest : public ::testing::Test {
protected:
    // Every reference the host took is given back once it is gone.
    void TearDown() override
    {
        // Recorded arguments can refer to the object itself, as after o.Echo(o). Such a circle
        // would keep the object alive after the reset below, so the calls have to go first.
        if (object) ForgetCalls(object.get());
        object.reset();
        EXPECT_EQ(LiveFakes(), liveBefore_);
    }

    // Files run before the script, as lzscript --prelude runs them.
    struct Prelude {
        std::string name;
        std::string source;
    };

    // Runs a script in a host of its own, so variables do not carry over from one call to the
    // next. The object is shared, though, and its recorded calls add up within a test.
    Outcome Run(std::string_view source, std::vector<std::string> arguments = {}, std::vector<Prelude> preludes = {})
    {
        std::ostringstream output, errors;
        lz::host::ScriptSettings settings;
        settings.scriptName = "test.js";
        settings.arguments = std::move(arguments);
        settings.output = &output;
        settings.errors = &errors;
        int exitCode = 0;
        {
            // The inner block ends the host before the texts are returned. The streams are
            // declared outside it because the host writes to them through pointers.
            lz::host::ScriptHost host(std::move(settings));
            if (object) {
                EXPECT_TRUE(host.AddObject("o", object.get()));
            }
            // The result of a prelude is not looked at here. After a failure or a quit the host
            // itself must skip what follows and let Run return the earlier exit code.
            for (const Prelude& prelude : preludes) host.RunPrelude(prelude.source, prelude.name);
            exitCode = host.Run(source);
        }
        return {exitCode, output.str(), errors.str()};
    }

private:
    // Must stay declared before `object`: members are initialised in this order, and the count has
    // to be taken while the object does not yet exist.
    const int liveBefore_ = LiveFakes();

protected:
    ComPtr<IDispatch> object = MakeFakeObject(TestMembers(), Answer);
};

// The length comes from the BSTR, not from a terminator, so a text with a zero unit inside is kept
// whole. The variant must hold a text.
std::u16string TextOf(const Variant& value) { return {value.get()->bstrVal, SysStringLen(value.get()->bstrVal)}; }

TEST_F(ScriptHostTest, AccessFollowsTheTypeInformation)
{
    const Outcome run = Run("o.Value; o.value = 5; o.METHOD(1, 'a'); o.Method(); o.Item(2); o(3);");
    ASSERT_EQ(run.errors, "");
    const auto& calls = CallsOf(object.get());
    ASSERT_EQ(calls.size(), 6u);
    // A member written with parentheses is sent as a method and a property read at once, because
    // the script's syntax does not tell a call from a property with arguments.
    constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    const struct {
        // One row for each statement of the script, in order. Names match whatever their case, and
        // o.Item(2) and o(3) arrive as the same member.
        DISPID member;
        WORD flags;
        std::size_t arguments;
    } expected[] = {
        {kValue, DISPATCH_PROPERTYGET, 0}, {kValue, DISPATCH_PROPERTYPUT, 1}, {kMethod, kCall, 2},
        {kMethod, kCall, 0},               {DISPID_VALUE, kCall, 1},          {DISPID_VALUE, kCall, 1},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].member, expected[i].member);
        EXPECT_EQ(calls[i].flags, expected[i].flags);
        EXPECT_EQ(calls[i].arguments.size(), expected[i].arguments);
    }
    // An assignment passes its value as an argument named DISPID_PROPERTYPUT, as IDispatch
    // requires; a read names none.
    EXPECT_EQ(calls[1].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
    EXPECT_EQ(calls[1].arguments[0].get()->lVal, 5);
    EXPECT_EQ(calls[2].arguments[0].get()->lVal, 1);
    EXPECT_EQ(TextOf(calls[2].arguments[1]), u"a");
    EXPECT_EQ(calls[4].arguments[0].get()->lVal, 2);
    EXPECT_TRUE(calls[0].named.empty());
}

TEST_F(ScriptHostTest, NamesAreResolvedOncePerType)
{
    // Made without a type of its own, so it gets the default one and shares it with `object`. That
    // is what lets names found on one serve the other.
    ComPtr<IDispatch> other = MakeFakeObject(TestMembers(), Answer);
    std::ostringstream sink;
    lz::host::ScriptSettings settings;
    settings.output = settings.errors = &sink;
    {
        lz::host::ScriptHost host(std::move(settings));
        ASSERT_TRUE(host.AddObject("o", object.get()));
        ASSERT_TRUE(host.AddObject("p", other.get()));
        EXPECT_EQ(host.Run("o.Value; o.VALUE; o.value = 2; p.value; p.Method(1, 2); p.method(3, 4);"), 0) << sink.str();
    }
    // The three spellings of Value cost one lookup together. On `p`, the single lookup is for
    // Method, and p.method then reuses it.
    EXPECT_EQ(NameLookupsOf(object.get()), 1);
    EXPECT_EQ(NameLookupsOf(other.get()), 1); // Value was known from o, which has the same type
}

TEST_F(ScriptHostTest, UndescribedMembersAreReadOrCalled)
{
    // Without type information a get that asks for arguments is a member to call.
    object = MakeFakeObject(TestMembers(),
                            [](IDispatch* self, const RecordedCall& call) {
                                // Only a bare read is turned down. The later call carries both
                                // flags and so goes on to Answer.
                                if (call.member == kMethod && call.flags == DISPATCH_PROPERTYGET)
                                    return FakeAnswer{DISP_E_BADPARAMCOUNT, {}, 0, {}};
                                return Answer(self, call);
                            },
                            false);
    const Outcome run = Run("WScript.Echo(o.Value, o.Method(1, 2));");
    ASSERT_EQ(run.errors, "");
    EXPECT_EQ(run.output, "answer answer\n");
    const auto& calls = CallsOf(object.get());
    // The read of Value, the read of Method that was turned down, and the call that followed it
    // with both arguments. The failed attempt is recorded too, so the real call is at index 2.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(calls[2].arguments.size(), 2u);
}

TEST_F(ScriptHostTest, ScriptValuesBecomeVariants)
{
    const Outcome run = Run(R"(
        WScript.Echo(o.TypeOf(5), o.TypeOf(-2147483648), o.TypeOf(5.5), o.TypeOf(2147483648), o.TypeOf(true),
                     o.TypeOf(undefined), o.TypeOf(null), o.TypeOf('x'), o.TypeOf(new Date(0)), o.TypeOf(o),
                     o.TypeOf(o.Plain), o.TypeOf(new String('s')), o.TypeOf(new Number(2)));
        try { o.TypeOf({}); } catch (e) { WScript.Echo(e.number, e.description); }
    )");
    ASSERT_EQ(run.errors, "");
    // The numbers are variant types: 3 is VT_I4, 5 VT_R8, 11 VT_BOOL, 0 VT_EMPTY, 1 VT_NULL, 8
    // VT_BSTR, 7 VT_DATE, 9 VT_DISPATCH and 13 VT_UNKNOWN. -2147483648 still fits 32 bits and
    // stays an integer, while 2147483648 does not and becomes a double. String and Number objects
    // pass as the value they wrap; a plain object has no variant form and raises a type mismatch.
    EXPECT_EQ(run.output, "3 3 5 5 11 0 1 8 7 9 13 8 3\n-2147352571 Type mismatch\n");
}

TEST_F(ScriptHostTest, TextsKeepEveryUnit)
{
    // The text mixes a surrogate pair, a zero unit and a lone low surrogate. A conversion through
    // UTF-8 or up to a terminator would change or shorten it.
    const Outcome run = Run(R"(
        var s = String.fromCharCode(0xD83D, 0xDE00, 0, 0xDC00, 0x41, 0x4E2D);
        var back = o.Echo(s);
        WScript.Echo(back.length, back === s, o.Echo('') === '', o.Echo('\u00e9\u4e2d\ud83d\ude00'));
    )");
    ASSERT_EQ(run.errors, "");
    EXPECT_EQ(run.output, "6 true true \u00e9\u4e2d\U0001F600\n");
    // The literal is split before A because a hexadecimal escape would take that letter as another
    // digit. The length 6 is given because the text would otherwise end at its zero unit.
    EXPECT_EQ(TextOf(CallsOf(object.get())[0].arguments[0]), std::u16string(u"\xD83D\xDE00\0\xDC00" u"A\x4E2D", 6));
}

TEST_F(ScriptHostTest, ResultsBecomeScriptValues)
{
    const Outcome run = Run(R"(
        var d = new Date(2024, 0, 15, 13, 45, 30, 250);
        var back = o.Echo(d);
        WScript.Echo(back instanceof Date, back.getTime() === d.getTime());
        WScript.Echo(typeof o.Echo(7), typeof o.Echo(true), o.Echo(undefined) === undefined, o.Echo(null) === null);
        WScript.Echo(o.Self === o, o.Echo(o) === o, o.Child === o.Child, o.Method === o.Method);
    )");
    ASSERT_EQ(run.errors, "");
    // The same object comes back as the same script value, so Self and Echo(o) equal `o`. Each
    // read of Child makes a new object, hence the one false. A method read twice gives the same
    // function.
    EXPECT_EQ(run.output, "true true\nnumber boolean true true\ntrue true false true\n");
}

TEST_F(ScriptHostTest, FailuresThrowErrorsWithNumberAndDescription)
{
    const Outcome run = Run(R"(
        function show(f) {
            try { f(); WScript.Echo('no error'); }
            catch (e) { WScript.Echo(e instanceof Error, e.number, e.description, e.message === e.description); }
        }
        show(function () { o.NoSuchMember; });
        show(function () { o.NoSuchMember = 1; });
        show(function () { o.Fail(0x80004001 | 0, 'not built yet'); });
        show(function () { o.Fail(0x80070057 | 0); });
        show(function () { o.Fail(0x80001234 | 0); });
        show(function () { o.Plain.Anything; });
        show(function () { new Enumerator(5); });
        show(function () { new o(); });
        WScript.Echo('NoSuchMember' in o, 'value' in o);
    )");
    ASSERT_EQ(run.errors, "");
    // The numbers are HRESULTs read as signed values: 0x80020006 is 4294967296 too high for 32
    // signed bits and shows as -2147352570. A code with no known text is described by its
    // hexadecimal form, as 0x80001234 is. The last line shows that `in` ignores case and answers
    // false for a missing name instead of throwing.
    EXPECT_EQ(run.output,
              "true -2147352570 Unknown name true\n"
              "true -2147352570 Unknown name true\n"
              "true -2147467263 not built yet true\n"
              "true -2147024809 The parameter is incorrect true\n"
              "true -2147478988 Error 0x80001234 true\n"
              "true -2147467262 No such interface supported true\n"
              "true -2146827837 Object not a collection true\n"
              "true -2146827843 Object doesn't support this action true\n"
              "false true\n");
}

TEST_F(ScriptHostTest, UncaughtErrorsAreReportedWithTheirLine)
{
    // A report gives the script's name, a line counted from 1, the code and the text. A code
    // without a known name is printed as a number alone, and an Error without a number counts as
    // E_FAIL. A thrown text has no position, so its line is 0.
    const struct {
        const char* source;
        const char* report;
    } cases[] = {
        {"var x = 1;\no.Fail(0x80004001 | 0);", "test.js(2): error E_NOTIMPL (0x80004001): Not implemented\n"},
        {"\n\no.Fail(0x80004003 | 0, 'the record');", "test.js(3): error E_POINTER (0x80004003): the record\n"},
        {"o.Missing;", "test.js(1): error DISP_E_UNKNOWNNAME (0x80020006): Unknown name\n"},
        {"\nnoSuchFunction();", "test.js(2): error 0x800A1391: identifier 'noSuchFunction' undefined\n"},
        {"throw new Error('plain');", "test.js(1): error E_FAIL (0x80004005): plain\n"},
        {"var e = new Error('own'); e.number = 0x800A0009; throw e;", "test.js(1): error 0x800A0009: own\n"},
        {"throw 'text';", "test.js(0): error E_FAIL (0x80004005): text\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome run = Run(c.source);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errors, c.report);
    }
    const Outcome syntax = Run("var = ;");
    EXPECT_EQ(syntax.exitCode, 1);
    // The wording after the number is not fixed here; only the beginning of the report is
    // compared.
    EXPECT_EQ(syntax.errors.rfind("test.js(1): error 0x800A03EA: ", 0), 0u) << syntax.errors;
}

TEST_F(ScriptHostTest, PreludesShareTheEngineAndNameTheirOwnErrors)
{
    const Prelude helpers{"helpers.js", "var greeting = 'hello';\n"
                                        "function fails() {\n"
                                        "    o.Fail(0x80004001 | 0, 'from the helper');\n"
                                        "}\n"
                                        "function breaks() {\n"
                                        "    noSuchFunction();\n"
                                        "}\n"};
    // A failure is reported where it happened, in the prelude's file, even if the script made the
    // call. A quit in a prelude stops the rest even with code 0, so a zero exit code must not be
    // taken as leave to go on.
    const struct {
        const char* what;
        std::vector<Prelude> preludes;
        const char* script;
        int exitCode;
        const char* output;
        const char* errors;
    } cases[] = {
        {"in order, one engine", {helpers, {"more.js", "WScript.Echo(WScript.ScriptName, greeting);\nvar n = 2;"}},
         "WScript.Echo(greeting, n);", 0, "test.js hello\nhello 2\n", ""},
        {"the script's error keeps its name and line", {helpers}, "\no.Missing;", 1, "",
         "test.js(2): error DISP_E_UNKNOWNNAME (0x80020006): Unknown name\n"},
        {"a failure inside a prelude's function", {helpers}, "WScript.Echo('a');\nfails();", 1, "a\n",
         "helpers.js(3): error E_NOTIMPL (0x80004001): from the helper\n"},
        {"a language error inside a prelude's function", {helpers}, "\n\nbreaks();", 1, "",
         "helpers.js(6): error 0x800A1391: identifier 'noSuchFunction' undefined\n"},
        {"an error in a prelude runs nothing after it", {{"bad.js", "\nthrow new Error('early');"}, helpers},
         "WScript.Echo('script');", 1, "", "bad.js(2): error E_FAIL (0x80004005): early\n"},
        {"a quit in a prelude runs nothing after it", {{"quits.js", "WScript.Quit(0);"}, helpers},
         "WScript.Echo('script');", 0, "", ""},
        {"its code stands", {{"quits.js", "WScript.Quit(6);"}}, "WScript.Echo('script');", 6, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = Run(c.script, {}, c.preludes);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, c.errors);
    }
    // Code that does not parse stops the script as a thrown error does: nothing is printed, and
    // the report names the prelude.
    const Outcome syntax = Run("WScript.Echo('script');", {}, {{"broken.js", "\nvar = ;"}});
    EXPECT_EQ(syntax.exitCode, 1);
    EXPECT_EQ(syntax.output, "");
    EXPECT_EQ(syntax.errors.rfind("broken.js(2): error 0x800A03EA: ", 0), 0u) << syntax.errors;
}

TEST_F(ScriptHostTest, QuitEndsTheScriptWithItsCode)
{
    Outcome run = Run("WScript.Echo('a'); WScript.Quit(3); WScript.Echo('b');");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "a\n");
    // A catch block cannot carry on talking to the host.
    run = Run("try { WScript.Quit(4); } catch (e) { WScript.Echo('caught'); }");
    // The quit's code stands although the script wrapped it in try, and neither the catch block's
    // text nor an error report appears.
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(Run("WScript.Quit();").exitCode, 0);
}

TEST_F(ScriptHostTest, EnumeratorWalksTheCollection)
{
    const Outcome run = Run(R"(
        var seen = [];
        for (var e = new Enumerator(o); !e.atEnd(); e.moveNext()) seen.push(e.item() === o ? 'self' : e.item());
        WScript.Echo(seen.join(','), e.item() === undefined);
        e.moveFirst();
        WScript.Echo(e.atEnd(), e.item());
        var direct = new Enumerator(o._NewEnum);
        WScript.Echo(direct.item());
        var empty = new Enumerator();
        WScript.Echo(empty.atEnd());
    )");
    ASSERT_EQ(run.errors, "");
    // After the last item, item() is undefined. moveFirst starts over at 1, an enumerator object
    // can be passed in place of its collection, and an Enumerator without an argument is at its
    // end at once.
    EXPECT_EQ(run.output, "1,two,self true\nfalse 1\n1\ntrue\n");
}

TEST_F(ScriptHostTest, ArgumentsAreListedAndIndexed)
{
    const Outcome run = Run(R"(
        var a = WScript.Arguments;
        WScript.Echo(a.length, a.Count(), a(0), a.Item(1));
        try { a(2); } catch (e) { WScript.Echo(e.number, e.description); }
    )",
                            {"first", "\u00fcn\u00ef"});
    ASSERT_EQ(run.errors, "");
    // With two arguments the valid indices are 0 and 1, so a(2) is the first outside. The text
    // beyond ASCII must come out as it went in.
    EXPECT_EQ(run.output, "2 2 first \u00fcn\u00ef\n-2146828279 Subscript out of range\n");
}

TEST_F(ScriptHostTest, CollectedObjectsAreReleased)
{
    std::ostringstream sink;
    lz::host::ScriptSettings settings;
    settings.output = settings.errors = &sink;
    // Built here instead of through Run, whose host is gone on return. Its end would release
    // everything and hide whether the collector did.
    lz::host::ScriptHost host(std::move(settings));
    ASSERT_TRUE(host.AddObject("o", object.get()));
    EXPECT_EQ(host.Run("(function () { for (var i = 0; i < 50; ++i) o.Child.Self; })();"), 0) << sink.str();
    host.CollectGarbage();
    // The 50 children are out of the script's reach after the run, so the collector has to give
    // them up. The one object left is `o`, still held under its global name.
    EXPECT_EQ(host.HeldObjects(), 1u);
}

} // namespace
