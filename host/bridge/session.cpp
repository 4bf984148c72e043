/*
 * Turns a JSON request from a web page into calls on COM objects, and their results into a JSON
 * answer. Handle parses the text, lets Admit settle whether the site may use the connection, and
 * only then passes the request to Dispatch. Helpers refuse by throwing Refusal, which Handle turns
 * into an error answer under the request's id. Objects stay on this side in handles_, and the page
 * names them by number. HandleLegacy feeds requests from a legacy page's endpoint into the same
 * path, once OpenLegacy has succeeded.
 */
#include "host/bridge/session.h"

#include "host/automation_date.h"
#include "host/bridge/framing.h"
#include "host/bridge/param_bag.h"
#include "host/dispatch_call.h"
#include "host/error_text.h"
#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/base/guid.h"
#include "platform/base/unique_handle.h"
#include "platform/com/variant.h"
#include "platform/ui/requesting_site.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <vector>

namespace lz::bridge {
namespace {

using nlohmann::json;

// A request the session refuses, with the code and text the page sees.
struct Refusal {
    HRESULT code;
    std::string description;
};

// Shared by a refused prompt, a block, a revoked permission and both pauses; only the description
// tells the page which it was.
constexpr HRESULT kUserCanceled = MakeHresult(0x80000201);
constexpr const char* kRefusedRecently =
    "the site was refused recently; LumenaZem does not ask about it again within a minute";
constexpr const char* kPromptsPaused =
    "several sites were refused within the last minute; LumenaZem asks about no site until it has passed";
constexpr const char* kBlocked = "the site is blocked (lzbridge sites --revoke ORIGIN lifts the block)";
constexpr HRESULT kAnswerTooLarge = MakeHresult(0x8007007A);
// WSAEADDRINUSE as a result: someone else holds the port a legacy page asked for.
constexpr HRESULT kPortTaken = MakeHresult(0x80072740);
constexpr std::size_t kMaxParams = 64;
using TaskText = UniqueHandle<HandleTraits<LPOLESTR, CoTaskMemFree>>;

// The code goes out as a signed 32-bit number, as scripts know it from error.number: E_INVALIDARG,
// 0x80070057, becomes -2147024809.
json ErrorAnswer(const json& id, HRESULT code, const std::string& description)
{
    return {{"id", id}, {"error", {{"number", static_cast<std::int32_t>(code)}, {"description", description}}}};
}

// Handle catches what is thrown here. Being noreturn, it lets callers go on without a check or a
// return value of their own after a refusal.
[[noreturn]] void Refuse(HRESULT code, std::string description) { throw Refusal{code, std::move(description)}; }

[[noreturn]] void Malformed(const std::string& what) { Refuse(E_INVALIDARG, "malformed request: " + what); }

// The result refers into the object given, so it must not be kept longer than the request itself.
const json& Field(const json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end()) Malformed(std::string("no \"") + name + "\"");
    return *found;
}

// The length is counted in UTF-8 bytes, not characters. An empty name is refused here because Step
// uses an empty name to mean the default member.
std::string Name(const json& value)
{
    if (!value.is_string()) Malformed("a member name is not a text");
    std::string name = value.get<std::string>();
    if (name.empty() || name.size() > kMaxNameLength) Malformed("a member name is empty or too long");
    return name;
}

// Negative numbers and fractions are refused, and the range is checked before narrowing:
// 4294967296 would otherwise become handle 0.
std::uint32_t HandleOf(const json& value)
{
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        Malformed("a handle is not a number");
    return value.get<std::uint32_t>();
}

IDispatch* Object(const HandleTable& handles, const json& value)
{
    IDispatch* object = handles.Find(HandleOf(value));
    if (!object) Refuse(E_HANDLE, "no such object on this connection");
    return object;
}

Variant ToVariant(const HandleTable& handles, const json& value)
{
    switch (value.type()) {
    case json::value_t::null: return Variant::Null();
    case json::value_t::boolean: return Variant::Bool(value.get<bool>());
    case json::value_t::string: return Variant::Text(Utf8ToUtf16(value.get<std::string>()));
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
        // Must come before the signed read below, where an unsigned value beyond the int64 range
        // would turn negative. 2147483647 stays an I4, while 2147483648 becomes an R8.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
            return Variant::R8(value.get<double>());
        const std::int64_t number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
            return Variant::R8(static_cast<double>(number));
        return Variant::I4(static_cast<LONG>(number));
    }
    case json::value_t::number_float: return Variant::R8(value.get<double>());
    case json::value_t::object:
        // Each marker must be the object's only key: {"$handle": 3} is an object of this
        // connection, but {"$handle": 3, "x": 1} is malformed.
        if (value.size() == 1 && value.contains("$handle")) return Variant::Dispatch(Object(handles, value["$handle"]));
        // Automation's own convention for an optional argument that was left out, which a plain
        // null could not express.
        if (value.size() == 1 && value.contains("$missing")) return Variant::Error(DISP_E_PARAMNOTFOUND);
        if (value.size() == 1 && value.contains("$date") && value["$date"].is_number()) {
            const auto date = host::AutomationDateFromTimeValue(value["$date"].get<double>());
            if (!date) Malformed("a date out of range");
            return Variant::Date(*date);
        }
        Malformed("an argument of an unknown kind");
    default: Malformed("an argument of an unknown kind");
    }
}

// The object's interface, by which a legacy page remembers which names are functions,
// and whether it has a default member (so that the page may call it: coll(1)).
void Describe(IDispatch* object, json& answer)
{
    // Best effort: an object without type information leaves the answer with its handle alone, and
    // the request still succeeds.
    ComPtr<ITypeInfo> info;
    if (object->GetTypeInfo(0, 0, info.out()) != S_OK || !info) return;
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)) || !attributes) return;
    answer["$type"] = Utf16ToUtf8(GuidToString(attributes->guid));
    bool value = false;
    // Stops at the first function with DISPID_VALUE. Each FUNCDESC is released before the next is
    // asked for, and the attributes only after the loop, which still reads cFuncs.
    for (UINT i = 0; i < attributes->cFuncs && !value; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(i, &function)) || !function) continue;
        value = function->memid == DISPID_VALUE;
        info->ReleaseFuncDesc(function);
    }
    if (value) answer["$value"] = true;
    info->ReleaseTypeAttr(attributes);
}

json ObjectAnswer(HandleTable& handles, IDispatch* object, bool describe)
{
    // Zero is the table's sign that it took no object, so it never reaches the page as a handle.
    const std::uint32_t handle = handles.Add(object);
    if (handle == 0) Refuse(E_OUTOFMEMORY, "this connection holds too many objects; release some");
    json answer{{"$handle", handle}};
    if (describe) Describe(object, answer);
    return answer;
}

json FromVariant(HandleTable& handles, const VARIANT& value, bool describe)
{
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
    // Empty, null and error values all reach the page as null; it cannot tell them apart.
    case VT_ERROR: return nullptr;
    case VT_BOOL: return value.boolVal != VARIANT_FALSE;
    case VT_I2: return value.iVal;
    case VT_I4: return value.lVal;
    case VT_R8:
        // JSON has no form for NaN or the infinities.
        if (!std::isfinite(value.dblVal)) return nullptr;
        return value.dblVal;
    // The length comes from the BSTR, not from a terminator, so a text with embedded NULs arrives
    // whole. SysStringLen gives 0 for a null BSTR, which is an empty text and fits the fallback
    // pointer.
    case VT_BSTR: return Utf16ToUtf8(std::u16string_view(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
    case VT_DATE: {
        const auto milliseconds = host::TimeValueFromAutomationDate(value.date);
        if (!milliseconds) return nullptr;
        return json{{"$date", *milliseconds}};
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        if (!value.punkVal) return nullptr;
        ComPtr<IDispatch> object;
        // An object may come back as VT_UNKNOWN, and the page can only use one that answers to
        // IDispatch. It is refused here rather than when the page first calls it.
        if (value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object.out())) != S_OK)
            Refuse(DISP_E_TYPEMISMATCH, "the member returned an object without a scripting interface");
        return ObjectAnswer(handles, object.get(), describe);
    }
    default: {
        // Other numbers the members may return, through the platform's conversion.
        Variant converted;
        // A VT_UI1 of 7, for example, becomes 7.0. A type that has no conversion to a double, such
        // as an array, reads as null instead of failing the request.
        if (VariantChangeType(converted.get(), &value, 0, VT_R8) != S_OK) return nullptr;
        return converted.get()->dblVal;
    }
    }
}

// The code in the failure record wins over the result of the call itself; S_OK in the record means
// that it holds none.
[[noreturn]] void CallFailed(HRESULT code, const host::CallFailure& failure)
{
    throw Refusal{failure.code != S_OK ? failure.code : code, Utf16ToUtf8(failure.description)};
}

// The id of a request that does not parse, when it came before the fault: a
// top-level "id" holding an integer.
class IdReader final : public nlohmann::json_sax<json> {
public:
    std::optional<json> id;

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t value) override { return Scalar(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(json(value)); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool string(string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }
    bool start_object(std::size_t) override { return Open(); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override
    {
        // Only a key of the outermost object counts, and only for the value right after it. In
        // {"id":7,"op": the 7 is kept although the text breaks off; in {"a":{"id":5}} the key is
        // seen at depth 2 and passed over.
        idNext_ = depth_ == 1 && name == "id";
        return true;
    }
    // Stops the parser; whatever id was read before the fault stays in the reader.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool Scalar(std::optional<json> integer = std::nullopt)
    {
        // A value of another kind leaves the id as it was, and a later integer id replaces an
        // earlier one.
        if (idNext_ && integer) id = std::move(integer);
        idNext_ = false;
        return true;
    }
    bool Open()
    {
        // An id that is an array or object is no integer: clearing the flag keeps {"id":[7]} from
        // yielding 7.
        idNext_ = false;
        ++depth_;
        return true;
    }
    bool Close()
    {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    bool idNext_ = false;
};

json IdOfUnparsed(const std::string& text)
{
    // The result of the parse is ignored, since the text is known to be faulty; only the id
    // matters. Without one the answer carries null.
    IdReader reader;
    (void)json::sax_parse(text, &reader, json::input_format_t::json, false);
    return reader.id ? *reader.id : json(nullptr);
}

using MemberGate = std::function<void(const std::string& name)>;

// Carries out one link of a chain such as a.b(1). The step's kind sets the flags, the name and the
// arguments; then the gate, the name lookup and the call follow in that order. Keys are tried as
// put, index, get, call, so a step that holds several is taken as the first of these.
Variant Step(HandleTable& handles, IDispatch* object, const json& step, const MemberGate& beforeMember)
{
    if (!step.is_object()) Malformed("a step is not an object");
    // Both flags, because a script's obj.name does not say whether name is a method or a property;
    // the object decides.
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    std::string name; // empty: the object's default member
    std::vector<Variant> arguments;
    if (step.contains("put")) {
        name = Name(step["put"]);
        flags = DISPATCH_PROPERTYPUT;
        arguments.push_back(ToVariant(handles, Field(step, "value")));
    } else if (step.contains("index")) {
        // An index is the default member with one argument: {"index": 1} asks for what a script
        // writes as coll(1).
        arguments.push_back(ToVariant(handles, step["index"]));
    } else {
        const bool get = step.contains("get");
        if (!get && !step.contains("call")) Malformed("a step is neither get, call, index nor put");
        const json& given = step[get ? "get" : "call"];
        // A call with an empty name is a call of the object itself, so name stays empty and the
        // default member is used. An empty "get" goes through Name and is malformed.
        if (get || !(given.is_string() && given.get<std::string>().empty())) name = Name(given);
        if (step.contains("args")) {
            const json& list = step["args"];
            if (!list.is_array() || list.size() > kMaxArguments) Malformed("arguments are not a short list");
            for (const json& argument : list) arguments.push_back(ToVariant(handles, argument));
        }
    }
    DISPID member = DISPID_VALUE;
    // The gate runs before the object is touched, so a call over the quota has no effect. The slot
    // is spent even if the lookup or the call then fails.
    if (!name.empty()) beforeMember(name);
    if (!name.empty()) {
        if (const HRESULT hr = host::MemberId(object, Utf8ToUtf16(name), member); FAILED(hr))
            Refuse(hr, "the object has no member " + name);
    }
    Variant result;
    host::CallFailure failure;
    if (const HRESULT hr = host::InvokeMember(object, member, flags, arguments, result, failure); FAILED(hr))
        CallFailed(hr, failure);
    return result;
}

bool OurProgId(std::u16string_view progid)
{
    static constexpr std::u16string_view kOurs = u"lumenazem.";
    // The size test comes first because std::equal reads as many characters of progid as the
    // prefix has. "LumenaZem.X" passes; the bare prefix "lumenazem." does not.
    return progid.size() > kOurs.size() && std::equal(kOurs.begin(), kOurs.end(), progid.begin(), [](char16_t ours, char16_t given) {
               return ours == (given >= u'A' && given <= u'Z' ? given - u'A' + u'a' : given);
           });
}

// As a browser does for a control it hosts: the objects are scripted by an untrusted
// page, so they apply their host guard.
void MarkUntrusted(IDispatch* object)
{
    ComPtr<IObjectSafety> safety;
    if (object->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(safety.out())) != S_OK) return;
    // The same bits serve as mask and as value, which asks the object to turn both options on.
    const DWORD options = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    (void)safety->SetInterfaceSafetyOptions(IID_IDispatch, options, options);
}

} // namespace

Session::Session() : Session(AskForSite) {}
Session::Session(SiteQuestion ask, Clock clock) : ask_(std::move(ask)), clock_(std::move(clock))
{
    // A session made without a clock uses the system's time in whole seconds; a given clock must
    // count in the same unit, as the pauses are compared in seconds.
    if (!clock_) clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}
Session::~Session() = default;

// Ends the connection's use for good: the page's objects are dropped, and Admit repeats this
// description for later requests without reading the site's state again. The text is copied into
// refused_ before it is moved into the exception, so the two statements must keep their order.
void Session::RefuseFromNowOn(std::string description)
{
    handles_.Clear();
    refused_ = description;
    Refuse(kUserCanceled, std::move(description));
}

// Returns only if the site may go on; every other outcome throws. The first request that passes
// ties the connection to its origin, and later ones only check that the stored choice still holds.
// Handle must call this before Dispatch, whose methods read origin_ without a test.
void Session::Admit(const std::string& origin)
{
    // A sandboxed document has no site to name in a prompt: refused without one.
    if (origin == "null") Refuse(E_ACCESSDENIED, "a sandboxed page (an opaque origin) cannot use LumenaZem");
    const auto canonical = CanonicalOrigin(origin);
    if (!canonical) Refuse(E_ACCESSDENIED, "LumenaZem serves HTTPS sites (and HTTP on this computer) only");
    if (origin_ && *origin_ != *canonical) Refuse(E_ACCESSDENIED, "this connection belongs to another site");
    if (refused_) Refuse(kUserCanceled, *refused_);

    // One value, read on every request: a block or a revoke takes effect at once.
    SiteState state = ReadSiteState(*canonical);
    if (origin_) {
        if (state.choice == SiteState::Choice::Blocked) RefuseFromNowOn(kBlocked);
        // Only a permission that was stored can be revoked. A site allowed once has no stored
        // choice, and must not be taken for a revoked one.
        if (always_ && state.choice != SiteState::Choice::Allowed)
            RefuseFromNowOn("the site's permission was revoked; load the page again to be asked");
        return;
    }
    // True: allowed; false: not decided; a refusal throws.
    const auto decided = [&](const SiteState& now) {
        if (now.choice == SiteState::Choice::Allowed) return true;
        if (now.choice == SiteState::Choice::Blocked) RefuseFromNowOn(kBlocked);
        // A refusal stamped later than now, as after the clock was set back, does not count;
        // otherwise the pause could last far beyond its length. This refusal is not made lasting,
        // so the same connection may ask again once the pause is over.
        if (now.refusedAt && clock_() - *now.refusedAt < kRefusalPauseSeconds && clock_() >= *now.refusedAt)
            Refuse(kUserCanceled, kRefusedRecently);
        return false;
    };
    bool always = decided(state);
    if (!always) {
        // One prompt per site among all the user's connections: the others wait here,
        // then find the answer it left.
        const auto lock = SiteLock::Take(*canonical, "prompt");
        // The state read before the wait may be stale: another connection may have had its prompt
        // answered meanwhile. Without this second read the user would be asked about the same site
        // again.
        state = ReadSiteState(*canonical);
        always = decided(state);
        if (!always) {
            // Comes after the stored choice, so the pause holds back only new questions; a site
            // that is already allowed passes.
            if (SitePromptsPaused(clock_())) Refuse(kUserCanceled, kPromptsPaused);
            long error = 0;
            switch (ask_(*canonical)) {
            case SiteAnswer::AllowAlways:
                // If the choice is not stored, always stays false and the connection counts as
                // allowed once. Otherwise the next request would find no stored permission and
                // report a revocation.
                always = AllowSite(*canonical, error); // still allowed this time if the choice cannot be kept
                break;
            case SiteAnswer::AllowOnce: break;
            case SiteAnswer::Block:
                (void)BlockSite(*canonical, error);
                CountRefusal(clock_());
                // Throws, so the case needs no break and does not run on into the next.
                RefuseFromNowOn(kBlocked);
            case SiteAnswer::Refuse:
                (void)RecordRefusal(*canonical, clock_(), error);
                CountRefusal(clock_());
                RefuseFromNowOn("User canceled");
            }
        }
    }
    // Set only once the site is admitted: a connection whose request was refused above is still
    // tied to no origin.
    origin_ = *canonical;
    always_ = always;
    // The module's own prompts then name the site too.
    ui::SetRequestingSite(Utf8ToUtf16(*canonical));
}

void Session::BeforeMember(const std::string& name)
{
    // Each call makes a key container: a page that loops or reloads must not fill the disk.
    if (name.size() != 12 || !std::equal(name.begin(), name.end(), "createpkcs10", [](char a, char b) {
            // The cast matters: tolower is undefined for negative values, which bytes of a UTF-8
            // name can be where char is signed.
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        return;
    // Reads origin_ untested, which holds because members are reached only after Admit has set it.
    if (!TakeKeyPairSlot(*origin_, clock_()))
        Refuse(kKeyPairQuota, "this site has made " + std::to_string(kKeyPairsPerMinute) +
                                  " key pairs within the last minute; try again later");
}

json Session::Dispatch(const json& request)
{
    // A missing op is malformed, while one that is not a text becomes empty and ends as an unknown
    // operation.
    const std::string op = Field(request, "op").is_string() ? request["op"].get<std::string>() : "";
    // Must stand before the plain create below, which would demand a progid. With a classid the
    // request makes a control, under the stricter checks of CreateControl.
    if (op == "create" && request.contains("classid")) return CreateControl(request);
    if (op == "access") return Access(request);
    if (op == "legacy") return OpenLegacy(request);
    if (op == "create") {
        const json& progid = Field(request, "progid");
        if (!progid.is_string() || progid.get<std::string>().size() > kMaxNameLength) Malformed("progid");
        const std::u16string name = Utf8ToUtf16(progid.get<std::string>());
        CLSID clsid{};
        if (const HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr))
            Refuse(hr, "no class is registered as " + progid.get<std::string>());
        ComPtr<IDispatch> object;
        if (const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                                reinterpret_cast<void**>(object.out()));
            FAILED(hr))
            Refuse(hr, "the class cannot be created");
        // Done before the object gets a handle, so the page cannot call it before it has been told
        // whom it serves.
        MarkUntrusted(object.get());
        return ObjectAnswer(handles_, object.get(), fromEndpoint_);
    }
    if (op == "run") {
        IDispatch* object = Object(handles_, Field(request, "handle"));
        const json& steps = Field(request, "steps");
        if (!steps.is_array() || steps.empty() || steps.size() > kMaxSteps) Malformed("steps are not a short list");
        // Follows a chain without a round trip for each link: for a.b.c the steps get a, then b,
        // then c, and only the result of c is turned into an answer. The objects between get no
        // handle, so the page has nothing to release for them.
        ComPtr<IDispatch> current(object);
        Variant last;
        const MemberGate gate = [this](const std::string& name) { BeforeMember(name); };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            last = Step(handles_, current.get(), steps[i], gate);
            // Leaves before the object test, since only the last step may give a plain value.
            if (i + 1 == steps.size()) break;
            if ((last.type() != VT_DISPATCH && last.type() != VT_UNKNOWN) || !last.get()->punkVal)
                Refuse(host::kObjectExpected, "a step before the last gave no object");
            // Holds a reference of its own: assigning last in the next round drops the result that
            // the object came from, while the call still runs on it.
            ComPtr<IDispatch> next;
            if (last.get()->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(next.out())) != S_OK)
                Refuse(host::kObjectExpected, "a step before the last gave no object");
            current = std::move(next);
        }
        return FromVariant(handles_, *last.get(), fromEndpoint_);
    }
    if (op == "enumerate") {
        IDispatch* object = Object(handles_, Field(request, "handle"));
        Variant result;
        host::CallFailure failure;
        if (const HRESULT hr =
                host::InvokeMember(object, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result, failure);
            FAILED(hr))
            CallFailed(hr, failure);
        ComPtr<IEnumVARIANT> items;
        if ((result.type() != VT_UNKNOWN && result.type() != VT_DISPATCH) || !result.get()->punkVal ||
            result.get()->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.out())) != S_OK)
            Refuse(host::kObjectNotCollection, "the object is not a collection");
        json list = json::array();
        // The bound also ends an enumerator that never runs dry. Items that are objects each take
        // a handle, so a full table refuses the whole list.
        for (std::size_t n = 0; n < kMaxEnumeratedItems; ++n) {
            Variant item;
            ULONG fetched = 0;
            if (items->Next(1, item.out(), &fetched) != S_OK || fetched != 1) break;
            list.push_back(FromVariant(handles_, *item.get(), fromEndpoint_));
        }
        return json{{"items", list}};
    }
    if (op == "release") {
        if (!handles_.Release(HandleOf(Field(request, "handle")))) Refuse(E_HANDLE, "no such object on this connection");
        return nullptr;
    }
    Refuse(E_NOTIMPL, "unknown operation");
}

std::string Session::Handle(const std::string& text)
{
    // Stays null until the request's id has been read and checked; a fault before that point is
    // answered with null or with what IdOfUnparsed finds.
    json id = nullptr;
    json answer;
    try {
        const json request = json::parse(text);
        if (!request.is_object()) Malformed("not an object");
        if (request.contains("id")) {
            if (!request["id"].is_number_integer()) Malformed("the id is not a number");
            id = request["id"];
        }
        // The extension's own question, which no page can ask: the background adds the
        // page's origin to everything a page sends.
        if (!request.contains("origin") && request.value("op", json()) == "legacy-sites") {
            json origins = json::array();
            for (const auto& site : RememberedSites())
                if (site.legacy) origins.push_back(site.origin);
            answer = {{"id", id}, {"result", origins}};
            return answer.dump();
        }
        const json& origin = Field(request, "origin");
        if (!origin.is_string()) Malformed("the origin is not a text");
        // A legacy page opens its endpoint as it loads, before anyone could answer a
        // prompt: only a site the user allowed so by command gets one.
        if (request.value("op", json()) == "legacy") {
            const auto canonical = CanonicalOrigin(origin.get<std::string>());
            if (!canonical || !ReadSiteState(*canonical).legacy)
                Refuse(E_ACCESSDENIED, "the site may not use legacy pages (lzbridge sites --allow ORIGIN --legacy)");
        }
        // Must precede Dispatch. The answer is assigned only when both have returned, so a throw
        // from either leaves it to the handlers below.
        Admit(origin.get<std::string>());
        answer = {{"id", id}, {"result", Dispatch(request)}};
    } catch (const Refusal& refusal) {
        answer = ErrorAnswer(id, refusal.code, refusal.description);
    } catch (const json::parse_error& e) {
        // The page must not wait for ever: answer the id if it can be read.
        answer = ErrorAnswer(IdOfUnparsed(text), E_INVALIDARG, std::string("malformed request: ") + e.what());
    } catch (const json::exception& e) {
        // Also a fault while parsing (a number beyond a double's range): the id as read.
        answer = ErrorAnswer(id.is_null() ? IdOfUnparsed(text) : id, E_INVALIDARG,
                             std::string("malformed request: ") + e.what());
    } catch (const std::bad_alloc&) {
        answer = ErrorAnswer(id, E_OUTOFMEMORY, "out of memory");
    }
    // Text from a member may hold invalid UTF-8, on which dump throws by default. Outside the try
    // block that would escape to the caller, so such bytes are replaced instead.
    std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    // Measured on the finished text, in bytes, because escapes make it longer than the values it
    // holds. The page gets an error under the same id instead of the answer.
    if (out.size() > kMaxOutgoingMessage)
        out = ErrorAnswer(id, kAnswerTooLarge, "the answer is larger than a browser takes (1 MiB)").dump();
    return out;
}

json Session::OpenLegacy(const json& request)
{
    // One endpoint for each connection; the flag is set only after a success, so a page whose port
    // was taken may try another.
    if (legacyOpen_) Refuse(E_ACCESSDENIED, "this page's endpoint is open already");
    const json& port = Field(request, "port");
    const json& secret = Field(request, "secret");
    const json& proof = Field(request, "proof");
    // The range is tested before the port is narrowed to 16 bits, where 65537 would become 1, and
    // the types before the values are read.
    if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535 || !secret.is_string() || !proof.is_string() ||
        !ValidLegacySettings(port.get<std::uint16_t>(), secret.get<std::string>(), proof.get<std::string>()))
        Malformed("the endpoint's port or secrets");
    if (!openLegacy_) Refuse(E_NOTIMPL, "this host serves no legacy pages");
    const LegacyEndpointSettings settings{*origin_, port.get<std::uint16_t>(), secret.get<std::string>(),
                                          proof.get<std::string>()};
    // The opener returns a text when it failed and nothing when it succeeded, so a value here is
    // the error.
    if (const auto failure = openLegacy_(settings)) Refuse(kPortTaken, *failure);
    legacyOpen_ = true;
    return nullptr;
}

// Settles what a page's obj.name means without knowing beforehand: a function is reported as
// {"$function": true} and not run, while anything else is read and its value returned.
json Session::Access(const json& request)
{
    IDispatch* object = Object(handles_, Field(request, "handle"));
    const std::string name = Name(Field(request, "name"));
    DISPID member = DISPID_VALUE;
    if (const HRESULT hr = host::MemberId(object, Utf8ToUtf16(name), member); FAILED(hr))
        Refuse(hr, "the object has no member " + name);
    const auto table = members_.ForObject(object);
    const host::MemberKind kind = table ? table->KindOf(member) : host::MemberKind::Unknown;
    const auto function = [] { return json{{"$function", true}}; };
    // Returns before the gate and the call, so naming a function neither runs it nor takes a key
    // pair slot.
    if (kind == host::MemberKind::Function) return function();
    BeforeMember(name);
    Variant result;
    host::CallFailure failure;
    const HRESULT hr = host::InvokeMember(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result, failure);
    // Not described: a member that wants arguments is one to call.
    if (kind == host::MemberKind::Unknown && (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTFOUND)) return function();
    if (FAILED(hr)) CallFailed(hr, failure);
    return FromVariant(handles_, *result.get(), fromEndpoint_);
}

json Session::CreateControl(const json& request)
{
    const json& classid = Field(request, "classid");
    GUID clsid{};
    if (!classid.is_string() || classid.get<std::string>().size() > kMaxNameLength ||
        !GuidFromString(Utf8ToUtf16(classid.get<std::string>()), clsid))
        Malformed("the classid is not a braced class identifier");
    // Only our own controls: a page's tag may name any class registered here.
    TaskText progid;
    // Tested before CoCreateInstance, so a class from elsewhere is never created, only looked up
    // by name.
    if (FAILED(ProgIDFromCLSID(clsid, progid.put())) || !progid || !OurProgId(progid.get()))
        Refuse(REGDB_E_CLASSNOTREG, "no control of LumenaZem has the class identifier " + classid.get<std::string>());
    std::vector<std::pair<std::u16string, std::u16string>> params;
    if (request.contains("params")) {
        const json& list = request["params"];
        if (!list.is_array() || list.size() > kMaxParams) Malformed("params are not a short list");
        for (const json& param : list) {
            if (!param.is_array() || param.size() != 2 || !param[0].is_string() || !param[1].is_string())
                Malformed("a param is not a name and a value");
            // Keeps the tag's order and any repeated names; ParamBag then answers with the first
            // match.
            params.emplace_back(Utf8ToUtf16(param[0].get<std::string>()), Utf8ToUtf16(param[1].get<std::string>()));
        }
    }
    ComPtr<IDispatch> object;
    if (const HRESULT hr =
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(object.out()));
        FAILED(hr))
        Refuse(hr, "the control cannot be created");
    // As a browser does before it scripts a control or hands it a page's data: a
    // control that will not promise to be safe for both is not run.
    ComPtr<IObjectSafety> safety;
    // The two promises are asked for separately: scripts reach the control through IDispatch, the
    // page's data through IPersistPropertyBag. Both must be given before Load hands over the
    // params.
    if (object->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(safety.out())) != S_OK ||
        FAILED(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                 INTERFACESAFE_FOR_UNTRUSTED_CALLER)) ||
        FAILED(safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                                 INTERFACESAFE_FOR_UNTRUSTED_DATA)))
        Refuse(E_ACCESSDENIED, "the control is not safe for a page's scripts and data");
    ComPtr<IPersistPropertyBag> persisted;
    // A control that does not take a property bag is still created, and its params go unused.
    if (object->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(persisted.out())) == S_OK) {
        ComPtr<ParamBag> bag;
        if (const HRESULT hr = MakeObject<ParamBag>(bag, std::move(params)); FAILED(hr))
            Refuse(hr, "out of memory");
        if (const HRESULT hr = persisted->Load(bag.get(), nullptr); FAILED(hr))
            Refuse(hr, "the control cannot load its <param> values");
    }
    // The handle is made last, so a control that failed to load its params never becomes reachable
    // for the page.
    return ObjectAnswer(handles_, object.get(), fromEndpoint_);
}

std::optional<std::string> Session::HandleLegacy(const std::string& text)
{
    // Tested for each request, so taking back the legacy permission stops an open endpoint at its
    // next call. Nothing is returned instead of an error text, and the caller must handle that
    // case.
    if (!legacyOpen_ || !origin_ || refused_ || !ReadSiteState(*origin_).legacy) return std::nullopt;
    // Parses without exceptions; a faulty text gives a discarded value, which is not an object and
    // skips the block below. Handle then gets the original text and words the error itself.
    json request = json::parse(text, nullptr, false);
    if (request.is_object()) {
        const json op = request.value("op", json());
        if (op == "hello") return json{{"id", nullptr}, {"result", nullptr}}.dump();
        // Only the page's own connection opens its endpoint.
        if (op == "legacy" || op == "legacy-sites")
            return ErrorAnswer(nullptr, E_ACCESSDENIED, "not through the endpoint").dump();
        // Replaces any origin the body claims, so a request through the endpoint speaks only for
        // the site that opened it.
        request["origin"] = *origin_;
    }
    // Makes object answers carry their type for the legacy page. The flag is plain shared state,
    // so Handle and HandleLegacy must run on one thread, as the message loop has them do.
    fromEndpoint_ = true;
    std::string answer = Handle(request.is_discarded() ? text : request.dump());
    fromEndpoint_ = false;
    return answer;
}

} // namespace lz::bridge
