// Type information of one library entry: attributes, function and constant
// descriptions, names, documentation, and calls through Invoke.
#include "platform/base/bstr.h"
#include "platform/base/member_guard.h"
#include "platform/com/comptr.h"
#include "platform/com/typelib_invoke.h"
#include "platform/com/object.h"
#include "platform/com/typelib_objects.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace lz::typelib {

// Compares without regard to case, folding just A to Z. `b` must be non-null and end in a zero,
// while the length of `a` comes from the view. A shorter `b` fails inside the loop and a longer
// one at the final test: "Item" matches "ITEM", but against "Items" the loop ends with b[4] = 's'
// and the answer is false.
bool SameName(std::u16string_view a, const OLECHAR* b)
{
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    std::size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || fold(a[i]) != fold(b[i])) return false;
    return b[i] == 0;
}

namespace {

// What GetFuncDesc, GetVarDesc and GetTypeAttr hand out, kept until released.
struct Description {
    // Virtual because `handedOut_` deletes descriptions through this base, and two of the derived
    // types clear variants in their destructors.
    virtual ~Description() = default;
};

// Owns whatever `desc` points at, so the caller gets one pointer and a single release frees the
// lot. Deques hold the pointees and defaults because push_back on a deque leaves the addresses of
// earlier elements unchanged.
struct FuncDescription final : Description {
    FUNCDESC desc{};
    std::vector<ELEMDESC> params;
    std::deque<TYPEDESC> pointees; // stable addresses for lptdesc chains
    std::deque<PARAMDESCEX> defaults;

    ~FuncDescription() override
    {
        // Frees the texts of string defaults. This also runs when GetFuncDesc gives up halfway and
        // drops a partly filled description.
        for (PARAMDESCEX& d : defaults) VariantClear(&d.varDefaultValue);
    }

    // Builds the chain from the inside out. For levels {VT_PTR, VT_PTR, VT_USERDEFINED} the
    // user-defined type is pushed first, then the pointer to it, and the outermost pointer is
    // returned by value. A VT_PTR level must therefore be followed by another level.
    TYPEDESC Describe(const TypeSpec& type, std::size_t level = 0)
    {
        TYPEDESC d{};
        d.vt = type.levels[level];
        if (d.vt == VT_PTR) {
            pointees.push_back(Describe(type, level + 1));
            d.lptdesc = &pointees.back();
        } else if (d.vt == VT_USERDEFINED) {
            // The number is a reference that the caller can pass to GetRefTypeInfo of the same
            // type information.
            d.hreftype = static_cast<HREFTYPE>(type.reference);
        }
        return d;
    }
};

// The constant's value sits beside the VARDESC because lpvarValue points at it and must stay valid
// until ReleaseVarDesc.
struct VarDescription final : Description {
    VARDESC desc{};
    VARIANT value{};
    ~VarDescription() override { VariantClear(&value); }
};

struct AttrDescription final : Description {
    TYPEATTR attr{};
};

// Constants are numbered by position from here, so the third has id 0x40000002. Lookups by id try
// the functions first; a function whose id fell in this range would hide the constant.
constexpr MEMBERID kFirstConstantId = 0x40000000;

// The server's type cache shares these objects between apartments.
class TypeInformation : public lz::Implements<ITypeInfo>, public lz::SharedBetweenThreads {
public:
    static std::span<const lz::InterfaceEntry<TypeInformation>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<TypeInformation> table[] = {lz::Answer<TypeInformation, ITypeInfo>()};
        return table;
    }

    TypeInformation(ITypeLib* library, std::shared_ptr<const Library> contents, const Entry* entry, int index)
        : library_(library), contents_(std::move(contents)), entry_(*entry),
          index_(index)
    {
    }

    // The caller gives the structure back through ReleaseTypeAttr; until then this object keeps it
    // alive.
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attributes) override
    {
        if (!attributes) return E_INVALIDARG;
        *attributes = nullptr;
        auto held = std::unique_ptr<AttrDescription>(new (std::nothrow) AttrDescription);
        if (!held) return E_OUTOFMEMORY;
        TYPEATTR& a = held->attr;
        a.guid = entry_.guid;
        a.lcid = contents_->lcid;
        a.memidConstructor = MEMBERID_NIL;
        a.memidDestructor = MEMBERID_NIL;
        a.typekind = entry_.kind;
        a.cFuncs = static_cast<WORD>(entry_.functions.size());
        a.cVars = static_cast<WORD>(entry_.values.size());
        a.wTypeFlags = entry_.flags;
        a.wMajorVerNum = contents_->major;
        a.wMinorVerNum = contents_->minor;
        a.cbAlignment = alignof(void*);
        if (IsInterface()) {
            a.cImplTypes = entry_.base == kNoBase ? 0 : 1;
            a.cbSizeInstance = sizeof(void*);
            // The inherited slots are the three of IUnknown, or seven with the four of IDispatch
            // added. With 8-byte pointers, a dispatch interface listing five functions gets (7 +
            // 5) * 8 = 96 bytes.
            const std::size_t inherited = entry_.base == kNoBase ? 0 : entry_.dispatch ? 7 : 3;
            a.cbSizeVft = static_cast<WORD>((inherited + entry_.functions.size()) * sizeof(void*));
            // The library's own entries for IDispatch and IUnknown have a fixed table size. They
            // are recognised by address, which works because `entry_` is a reference to the
            // library's entry and not a copy.
            if (&entry_ == &contents_->dispatchEntry) a.cbSizeVft = 7 * sizeof(void*);
            if (&entry_ == &contents_->unknownEntry) a.cbSizeVft = 3 * sizeof(void*);
        } else if (entry_.kind == TKIND_COCLASS) {
            a.cImplTypes = static_cast<WORD>(entry_.implTypes.size());
            a.cbSizeInstance = sizeof(void*);
        } else {
            a.cbSizeInstance = sizeof(LONG);
            a.cbAlignment = alignof(LONG);
        }
        // Taken before the call to Keep: the order in which arguments are evaluated is not fixed,
        // so reading held->attr beside std::move(held) could go through an emptied pointer.
        TYPEATTR* handed = &held->attr;
        return Keep(std::move(held), handed, attributes);
    }

    // Builds a fresh description on each call, to be returned through ReleaseFuncDesc. The index
    // is a position in the entry's function list, not a member id.
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** description) override
    {
        if (!description) return E_INVALIDARG;
        *description = nullptr;
        if (index >= entry_.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
        const Member& m = *entry_.functions[index];
        // The containers below can throw when memory runs out, and an exception must not leave a
        // COM method.
        return lz::GuardHresult([&]() -> HRESULT {
            auto held = std::make_unique<FuncDescription>();
            FUNCDESC& d = held->desc;
            d.memid = m.memid;
            d.funckind = FUNC_PUREVIRTUAL;
            d.invkind = m.invkind;
            d.callconv = CC_STDCALL;
            d.cParams = static_cast<SHORT>(m.params.size());
            // The offset is in bytes: slot 7 becomes 56 with 8-byte pointers.
            d.oVft = static_cast<SHORT>(m.slot * sizeof(void*));
            d.wFuncFlags = m.flags;
            d.elemdescFunc.tdesc = held->Describe(m.result);
            // Sized once, before references into it are taken and data() is handed out; growing it
            // later would leave lprgelemdescParam dangling.
            held->params.resize(m.params.size());
            for (std::size_t i = 0; i < m.params.size(); ++i) {
                const Param& p = m.params[i];
                ELEMDESC& e = held->params[i];
                e.tdesc = held->Describe(p.type);
                e.paramdesc.wParamFlags = p.flags;
                if (p.flags & PARAMFLAG_FOPT) ++d.cParamsOpt;
                if (p.defaultValue) {
                    // The address of this element goes into pparamdescex below, so later defaults
                    // must not move it; hence the deque.
                    held->defaults.push_back(PARAMDESCEX{sizeof(PARAMDESCEX), {}});
                    VARIANT& v = held->defaults.back().varDefaultValue;
                    VariantInit(&v);
                    v.vt = p.defaultValue->vt;
                    // A default is either a VT_I4 number or a text; any type other than VT_I4 is
                    // read from `text`.
                    if (v.vt == VT_I4) v.lVal = p.defaultValue->number;
                    else {
                        v.bstrVal = SysAllocStringLen(p.defaultValue->text.data(),
                                                      static_cast<UINT>(p.defaultValue->text.size()));
                        if (!v.bstrVal) return E_OUTOFMEMORY;
                    }
                    e.paramdesc.pparamdescex = &held->defaults.back();
                }
            }
            d.lprgelemdescParam = held->params.empty() ? nullptr : held->params.data();
            FUNCDESC* handed = &held->desc;
            return Keep(std::move(held), handed, description);
        });
    }

    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** description) override
    {
        if (!description) return E_INVALIDARG;
        *description = nullptr;
        if (index >= entry_.values.size()) return TYPE_E_ELEMENTNOTFOUND;
        auto held = std::unique_ptr<VarDescription>(new (std::nothrow) VarDescription);
        if (!held) return E_OUTOFMEMORY;
        held->value.vt = VT_I4;
        held->value.lVal = entry_.values[index].value;
        VARDESC& d = held->desc;
        d.memid = kFirstConstantId + static_cast<MEMBERID>(index);
        d.lpvarValue = &held->value;
        d.elemdescVar.tdesc.vt = VT_I4;
        d.varkind = VAR_CONST;
        VARDESC* handed = &held->desc;
        return Keep(std::move(held), handed, description);
    }

    // Gives the member's name first, then its parameter names in order, and stops at `maximum`:
    // with room for two and three parameters, the caller gets the member and the first parameter.
    // No room at all is still success, with a count of zero.
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID member, BSTR* names, UINT maximum, UINT* count) override
    {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        if (const Member* m = FindMember(member)) {
            if (maximum == 0) return S_OK;
            SetText(&names[(*count)++], m->name);
            for (const Param& p : m->params) {
                if (*count == maximum) break;
                SetText(&names[(*count)++], p.name);
            }
            return S_OK;
        }
        if (const EnumValue* v = FindConstant(member)) {
            if (maximum > 0) SetText(&names[(*count)++], v->name);
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* reference) override
    {
        if (!reference) return E_INVALIDARG;
        if (entry_.kind == TKIND_COCLASS) {
            if (index >= entry_.implTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
            *reference = static_cast<HREFTYPE>(entry_.implTypes[index].entry);
            return S_OK;
        }
        // An interface has at most one base, at index 0. The two built-in bases are marked by
        // special values and are translated to their own references; any other base is already an
        // entry index.
        if (!IsInterface() || index != 0 || entry_.base == kNoBase) return TYPE_E_ELEMENTNOTFOUND;
        *reference = entry_.base == kBaseIUnknown    ? kRefIUnknown
                   : entry_.base == kBaseIDispatch ? kRefIDispatch
                                                   : static_cast<HREFTYPE>(entry_.base);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override
    {
        if (!flags) return E_INVALIDARG;
        if (entry_.kind == TKIND_COCLASS) {
            if (index >= entry_.implTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
            *flags = entry_.implTypes[index].flags;
            return S_OK;
        }
        if (!IsInterface() || index != 0 || entry_.base == kNoBase) return TYPE_E_ELEMENTNOTFOUND;
        *flags = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override
    {
        if (!names || !ids) return E_INVALIDARG;
        if (count == 0) return S_OK;
        // Set before matching, so that names left unmatched are marked in the output and
        // MatchNames can use DISPID_UNKNOWN as its "not found yet" test.
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        return lz::GuardHresult([&]() -> HRESULT {
            return MatchNames(names, count, ids);
        });
    }

    // The first name is the member and the others are its parameters, whose ids are their
    // positions: {"Item", "index"} gives the member's id and 0 when `index` is the first
    // parameter. Expects `ids` filled with DISPID_UNKNOWN and a non-null names[0].
    HRESULT MatchNames(LPOLESTR* names, UINT count, MEMBERID* ids) const
    {
        // Several functions can share a name, such as a property's get and put, whose parameters
        // may differ; parameter names are looked up in each of them in turn.
        std::vector<const Member*> candidates;
        for (const Member* m : entry_.functions)
            if (SameName(m->name, names[0])) candidates.push_back(m);
        if (candidates.empty()) {
            for (std::size_t i = 0; i < entry_.values.size(); ++i)
                if (SameName(entry_.values[i].name, names[0])) ids[0] = kFirstConstantId + static_cast<MEMBERID>(i);
            // A constant has no parameters, so any further name makes the request fail even when
            // the constant itself was found.
            return count == 1 && ids[0] != DISPID_UNKNOWN ? S_OK : DISP_E_UNKNOWNNAME;
        }
        ids[0] = candidates.front()->memid;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < count; ++i) {
            for (const Member* m : candidates) {
                for (std::size_t p = 0; p < m->params.size() && ids[i] == DISPID_UNKNOWN; ++p)
                    if (names[i] && SameName(m->params[p].name, names[i])) ids[i] = static_cast<MEMBERID>(p);
                if (ids[i] != DISPID_UNKNOWN) break;
            }
            // The loop goes on after a miss, so that the remaining names still get their ids. A
            // null name counts as a miss.
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(void* object, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argumentError) override
    {
        // Classes and enumerations have no function table of their own to call through.
        if (!IsInterface()) return TYPE_E_INVALIDSTATE;
        return InvokeMember(*contents_, entry_, object, member, flags, params, result, exception, argumentError);
    }

    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID member, BSTR* name, BSTR* docString, DWORD* helpContext,
                                               BSTR* helpFile) override
    {
        const std::u16string* foundName = nullptr;
        const std::u16string* foundHelp = nullptr;
        static const std::u16string kNoHelp;
        // MEMBERID_NIL asks about the type itself rather than one of its members.
        if (member == MEMBERID_NIL) {
            foundName = &entry_.name;
            foundHelp = &entry_.help;
        } else if (const Member* m = FindMember(member)) {
            foundName = &m->name;
            foundHelp = &m->help;
        } else if (const EnumValue* v = FindConstant(member)) {
            foundName = &v->name;
            foundHelp = &kNoHelp;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        SetText(name, *foundName);
        SetText(docString, *foundHelp);
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        const Entry* target = contents_->EntryOfReference(reference);
        if (!target) return TYPE_E_ELEMENTNOTFOUND;
        // References beyond the entry list still resolve to a target but have no position in the
        // library, so they get -1, which makes GetContainingTypeLib fail on the new object.
        const int index = reference < contents_->entries.size() ? static_cast<int>(reference) : -1;
        return MakeTypeInfo(library_.get(), contents_, target, index, info);
    }

    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library, UINT* index) override
    {
        if (!library) return E_INVALIDARG;
        *library = nullptr;
        if (index_ < 0) return TYPE_E_ELEMENTNOTFOUND;
        if (index) *index = static_cast<UINT>(index_);
        return library_.copyTo(library);
    }

    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) override { Drop(attributes); }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* description) override { Drop(description); }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* description) override { Drop(description); }

protected:
    ~TypeInformation() = default;

private:
    bool IsInterface() const { return entry_.kind == TKIND_INTERFACE || entry_.kind == TKIND_DISPATCH; }

    // A property's get and put share an id; the first (the get) names them.
    const Member* FindMember(MEMBERID member) const
    {
        for (const Member* m : entry_.functions)
            if (m->memid == member) return m;
        return nullptr;
    }

    const EnumValue* FindConstant(MEMBERID member) const
    {
        const auto index = static_cast<std::size_t>(member - kFirstConstantId);
        return member >= kFirstConstantId && index < entry_.values.size() ? &entry_.values[index] : nullptr;
    }

    // Stores the description under the address of the structure the caller sees, the one thing the
    // caller passes back on release. `*out` is written after the insertion succeeded; if that
    // throws, the description is freed and the caller keeps the null set earlier.
    template <class D, class T>
    HRESULT Keep(std::unique_ptr<D> held, T* handed, T** out)
    {
        return lz::GuardHresult([&]() -> HRESULT {
            std::lock_guard lock(mutex_);
            handedOut_.emplace(handed, std::move(held));
            *out = handed;
            return S_OK;
        });
    }

    // A pointer that is not in the map, null included, is ignored.
    void Drop(const void* handedOut)
    {
        // Declared before the lock so that it is destroyed after it: the description is freed once
        // the mutex has been released.
        std::unique_ptr<Description> released;
        std::lock_guard lock(mutex_);
        if (auto it = handedOut_.find(handedOut); it != handedOut_.end()) {
            released = std::move(it->second);
            handedOut_.erase(it);
        }
    }

    ComPtr<ITypeLib> library_;
    std::shared_ptr<const Library> contents_;
    // Refers into the library held by `contents_`, so the entry must belong to that library and
    // `contents_` must live as long as this object.
    const Entry& entry_;
    // Position among the library's entries, or -1 for an entry outside that list.
    int index_;
    // Guards `handedOut_`. The other members are set in the constructor and only read afterwards,
    // so the query methods need no lock for them.
    std::mutex mutex_;
    // Descriptions the caller has not given back are freed with this object, so they must not be
    // used after its last reference is gone.
    std::map<const void*, std::unique_ptr<Description>> handedOut_;
};

} // namespace

// `entry` must point into `contents`, because the new object keeps a plain reference to it. Pass
// -1 as `index` for an entry that has no place in the library's list.
HRESULT MakeTypeInfo(ITypeLib* library, std::shared_ptr<const Library> contents, const Entry* entry, int index,
                     ITypeInfo** info)
{
    return lz::CreateObject<TypeInformation>(IID_ITypeInfo, reinterpret_cast<void**>(info), library,
                                             std::move(contents), entry, index);
}

} // namespace lz::typelib
