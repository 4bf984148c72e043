/*
 * Builds in-memory COM objects for tests to hand to a script host: a table-driven IDispatch, the
 * type information made from its table, an enumerator and a bare IUnknown. A call reaches
 * FakeObject::Invoke, which first stores it in script order, then asks the test's handler for the
 * answer and turns that into COM results. The Make functions create the objects, and the free
 * functions below them read the call log and lookup count back through the interface pointer. All
 * the classes count themselves in one shared counter, so a test can compare it before and after to
 * find leaked references.
 */
#include "fake_automation.h"

#include "platform/com/object.h"

#include <atomic>
#include <memory>

namespace lz::testing {

namespace {

// Shared by every class here as the CountedIn argument, so type information and enumerators count
// as well as the main objects.
std::atomic<LONG> liveFakes{0};

// Folds ASCII letters only: 'A' (65) becomes 'a' (97), while a letter such as U+00C9 stays as it
// is. Member names that differ beyond ASCII case therefore count as different.
std::u16string Folded(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

// Serves just the attributes and function descriptions. Names are not available here, so an id has
// to be asked of FakeObject::GetIDsOfNames, where lookups are counted.
class FakeTypeInfo : public Implements<ITypeInfo>, public CountedIn<liveFakes> {
public:
    static std::span<const InterfaceEntry<FakeTypeInfo>> Interfaces()
    {
        static constexpr InterfaceEntry<FakeTypeInfo> table[] = {Answer<FakeTypeInfo, ITypeInfo>()};
        return table;
    }
    FakeTypeInfo(std::vector<FakeMember> members, GUID type) : members_(std::move(members)), type_(type) {}

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attributes) override
    {
        auto* made = new TYPEATTR{};
        made->guid = type_;
        made->typekind = TKIND_DISPATCH;
        // Tells the caller which indexes GetFuncDesc accepts: 0 up to cFuncs - 1, one per table
        // row, so a property with a get and a put row counts twice.
        made->cFuncs = static_cast<WORD>(members_.size());
        *attributes = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** description) override
    {
        if (index >= members_.size()) return TYPE_E_ELEMENTNOTFOUND;
        const FakeMember& member = members_[index];
        const bool withResult = member.kind == INVOKE_PROPERTYGET;
        auto* made = new FUNCDESC{};
        made->memid = member.id;
        made->invkind = member.kind;
        made->funckind = FUNC_DISPATCH;
        // A property get carries its result as one more parameter: Item with 1 argument gets
        // cParams 2, Value with none gets 1. A put or a method keeps the number from the table.
        made->cParams = static_cast<SHORT>(member.parameters + (withResult ? 1 : 0));
        made->lprgelemdescParam = new ELEMDESC[static_cast<std::size_t>(made->cParams)]{};
        for (int i = 0; i < made->cParams; ++i) {
            made->lprgelemdescParam[i].tdesc.vt = VT_VARIANT;
            made->lprgelemdescParam[i].paramdesc.wParamFlags = PARAMFLAG_FIN;
        }
        // The result is the last parameter. Marking it as a return value lets a reader subtract it
        // and find how many arguments the script must give.
        if (withResult)
            made->lprgelemdescParam[made->cParams - 1].paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
        *description = made;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) override { delete attributes; }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* description) override
    {
        // The parameter array was allocated separately in GetFuncDesc and is reachable only
        // through the description, so it goes first.
        delete[] description->lprgelemdescParam;
        delete description;
    }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }

private:
    std::vector<FakeMember> members_;
    GUID type_;
};

// Walks its own list of variants with one cursor, which Next, Skip and Reset share.
class FakeEnumerator : public Implements<IEnumVARIANT>, public CountedIn<liveFakes> {
public:
    static std::span<const InterfaceEntry<FakeEnumerator>> Interfaces()
    {
        static constexpr InterfaceEntry<FakeEnumerator> table[] = {
            Answer<FakeEnumerator, IEnumVARIANT>()};
        return table;
    }
    explicit FakeEnumerator(std::vector<Variant> items) : items_(std::move(items)) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        ULONG done = 0;
        // Each item is copied out, so the caller owns what it receives and must clear it, and the
        // list stays intact for a walk after Reset.
        for (; done < count && position_ < items_.size(); ++done, ++position_)
            VariantCopy(&items[done], items_[position_].get());
        if (fetched) *fetched = done;
        // S_FALSE means fewer than asked for. With three items, Next(2) gives S_OK and two items,
        // and a second Next(2) gives S_FALSE and one.
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        position_ += count;
        // Landing exactly on the end still succeeds. Beyond it the cursor stays past the end, so
        // Next yields nothing until Reset.
        return position_ <= items_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

private:
    std::vector<Variant> items_;
    std::size_t position_ = 0;
};

// Has no IDispatch, which lets tests see what a host does with an object it can hold but not call.
class PlainUnknown : public Implements<IUnknown>, public CountedIn<liveFakes> {
public:
    static std::span<const InterfaceEntry<PlainUnknown>> Interfaces()
    {
        static constexpr InterfaceEntry<PlainUnknown> table[] = {Answer<PlainUnknown, IUnknown>()};
        return table;
    }
};

} // namespace

// Outside the unnamed namespace, unlike its helpers. The accessors below reach its public log
// through AsFake.
class FakeObject : public Implements<IDispatch>, public CountedIn<liveFakes> {
public:
    static std::span<const InterfaceEntry<FakeObject>> Interfaces()
    {
        static constexpr InterfaceEntry<FakeObject> table[] = {Answer<FakeObject, IDispatch>()};
        return table;
    }
    FakeObject(std::vector<FakeMember> members, FakeHandler handler, bool withTypeInfo, GUID type)
        : members_(std::move(members)), handler_(std::move(handler)), withTypeInfo_(withTypeInfo), type_(type)
    {
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = withTypeInfo_ ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        *info = nullptr;
        if (!withTypeInfo_) return E_NOTIMPL;
        // Each request makes a new object with copies of the table and the GUID. Callers can
        // recognise a shared type by its GUID, not by the pointer.
        ComPtr<FakeTypeInfo> made;
        if (const HRESULT hr = MakeObject(made, members_, type_); FAILED(hr)) return hr;
        *info = made.detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Counted before the search, so failed lookups show up too.
        ++nameLookups;
        // The first row with the name wins. Rows for the get and the put of one property must
        // therefore share an id.
        for (const FakeMember& member : members_) {
            if (Folded(member.name) == Folded(names[0])) {
                ids[0] = member.id;
                return S_OK;
            }
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT*) override
    {
        RecordedCall call{member, flags, {}, {}};
        // DISPPARAMS holds arguments last first. For Method(1, 'a') rgvarg[0] is 'a' and rgvarg[1]
        // is 1, so counting down from cArgs restores 1, 'a'. Testing before the decrement keeps
        // the unsigned index from wrapping when there are none.
        for (UINT i = params->cArgs; i-- > 0;) {
            Variant copy;
            VariantCopy(copy.get(), &params->rgvarg[i]);
            call.arguments.push_back(std::move(copy));
        }
        for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
        // Logged before the handler runs, so calls that are answered with a failure are recorded
        // as well.
        calls.push_back(std::move(call));
        // The handler gets a reference into the log. It must not call back into this same object,
        // because a growing vector would move the entry. An empty handler answers S_OK with an
        // empty result.
        FakeAnswer answer = handler_ ? handler_(this, calls.back()) : FakeAnswer{};
        if (answer.code == DISP_E_EXCEPTION && exception) {
            exception->scode = answer.exceptionCode;
            exception->bstrDescription =
                SysAllocStringLen(answer.exceptionText.data(), static_cast<UINT>(answer.exceptionText.size()));
        }
        // Ownership moves to the caller without clearing what the slot held, so the caller must
        // pass an empty variant.
        if (SUCCEEDED(answer.code) && result) *result = answer.result.detach();
        return answer.code;
    }

    // The copied arguments hold references, possibly to this very object, which then stays alive
    // until the log is cleared.
    std::vector<RecordedCall> calls;
    int nameLookups = 0;

private:
    std::vector<FakeMember> members_;
    FakeHandler handler_;
    bool withTypeInfo_;
    GUID type_;
};

int LiveFakes() { return liveFakes.load(); }

ComPtr<IDispatch> MakeFakeObject(std::vector<FakeMember> members, FakeHandler handler, bool withTypeInfo, GUID type)
{
    ComPtr<FakeObject> made;
    if (FAILED(MakeObject(made, std::move(members), std::move(handler), withTypeInfo, type))) return {};
    // The local pointer drops its reference on return, so the returned one needs its own.
    return ComPtr<IDispatch>(made.get());
}

namespace {
// The cast is unchecked: pass only pointers that came from MakeFakeObject.
FakeObject& AsFake(IDispatch* object) { return *static_cast<FakeObject*>(object); }
} // namespace
const std::vector<RecordedCall>& CallsOf(IDispatch* object) { return AsFake(object).calls; }
int NameLookupsOf(IDispatch* object) { return AsFake(object).nameLookups; }
// The lookup count is left as it is.
void ForgetCalls(IDispatch* object) { AsFake(object).calls.clear(); }

ComPtr<IEnumVARIANT> MakeFakeEnumerator(std::vector<Variant> items)
{
    ComPtr<FakeEnumerator> made;
    if (FAILED(MakeObject(made, std::move(items)))) return {};
    return ComPtr<IEnumVARIANT>(made.get());
}

ComPtr<IUnknown> MakePlainUnknown()
{
    ComPtr<PlainUnknown> made;
    if (FAILED(MakeObject(made))) return {};
    return ComPtr<IUnknown>(made.get());
}

} // namespace lz::testing
