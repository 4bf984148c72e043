// What the probe library describes, as a script host or a browser reads it, and
// files that are not libraries.
#include "platform/process/module.h"
#include "probe_library.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lz::test {
namespace {

// Reads the probe library through ITypeLib and ITypeInfo and compares it, entry by entry, with
// what the probe is known to declare. Name and Referenced are the two steps for following types:
// one asks for a name and, if wanted, the help text, the other turns a reference number into the
// type information it stands for. The fixture supplies the library and IProbeExt. Attributes and
// descriptors are borrowed and have to be released through the object that gave them. The last
// tests feed LoadTypeLib damaged files and modules instead.
std::string Name(ITypeInfo* info, MEMBERID member = MEMBERID_NIL, std::string* help = nullptr)
{
    Bstr name;
    Bstr doc;
    EXPECT_EQ(info->GetDocumentation(member, name.out(), doc.out(), nullptr, nullptr), S_OK);
    if (help) *help = doc.utf8();
    return name.utf8();
}

// A reference number has meaning just for the type information it came from, so both have to be
// passed together. On failure the result is null.
ComPtr<ITypeInfo> Referenced(ITypeInfo* info, HREFTYPE reference)
{
    ComPtr<ITypeInfo> target;
    EXPECT_EQ(info->GetRefTypeInfo(reference, target.out()), S_OK);
    return target;
}

class TypeInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = LoadProbeLibrary();
        ASSERT_TRUE(library);
        info = ProbeInfo(library.get());
        ASSERT_TRUE(info);
    }
    ComPtr<ITypeLib> library;
    ComPtr<ITypeInfo> info;
};

TEST_F(TypeInfoTest, LibraryAttributesAndEntries)
{
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_ProbeLib);
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 3);
    EXPECT_EQ(attr->lcid, 0x409u);
    library->ReleaseTLibAttr(attr);

    Bstr name;
    Bstr help;
    ASSERT_EQ(library->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), "ProbeLib");
    EXPECT_EQ(help.utf8(), "Probe Type Library");

    const std::vector<std::pair<std::string, TYPEKIND>> expected = {
        {"MODE", TKIND_ENUM}, {"IProbe", TKIND_INTERFACE}, {"IProbeExt", TKIND_INTERFACE}, {"Probe", TKIND_COCLASS}};
    // Asserted because the loop takes its indexes from the expected list.
    ASSERT_EQ(library->GetTypeInfoCount(), expected.size());
    for (UINT i = 0; i < expected.size(); ++i) {
        TYPEKIND kind;
        EXPECT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, expected[i].second);
        ASSERT_EQ(library->GetDocumentation(static_cast<INT>(i), name.out(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(name.utf8(), expected[i].first);
    }
    ComPtr<ITypeInfo> none;
    // Four entries have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(library->GetTypeInfo(4, none.out()), TYPE_E_ELEMENTNOTFOUND);
    // IDispatch is a base of the interfaces here but not an entry of this library, so looking it
    // up by identifier must fail.
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_IDispatch, none.out()), TYPE_E_ELEMENTNOTFOUND);

    ComPtr<ITypeLib> container;
    UINT index = 0;
    ASSERT_EQ(info->GetContainingTypeLib(container.out(), &index), S_OK);
    // The position of IProbeExt in the list above, counted from zero.
    EXPECT_EQ(index, 2u);
}

TEST_F(TypeInfoTest, DerivedInterfaceListsItsBaseMembersFirst)
{
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    // Fourteen members inherited from IProbe plus one of its own. The seven of IUnknown and
    // IDispatch are left out here but counted in the table size below, which is 22 pointers.
    EXPECT_EQ(attr->cFuncs, 15);
    EXPECT_EQ(attr->cImplTypes, 1);
    EXPECT_EQ(attr->cbSizeVft, (7 + 15) * sizeof(void*));
    // A dual interface is reported as TKIND_INTERFACE, so this flag is what tells that it can also
    // be called late-bound.
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    info->ReleaseTypeAttr(attr);

    // Slots count IUnknown's and IDispatch's seven; a get comes before its put.
    struct Expected {
        UINT index;
        MEMBERID memid;
        INVOKEKIND kind;
        UINT slot;
    };
    // Slot and index differ by seven throughout: index 14, the member of the derived interface,
    // sits in slot 21. Indexes 2 and 3 share the id 3 and differ just in kind.
    for (const Expected& e : {Expected{0, 1, INVOKE_FUNC, 7}, Expected{2, 3, INVOKE_PROPERTYGET, 9},
                              Expected{3, 3, INVOKE_PROPERTYPUT, 10}, Expected{10, -4, INVOKE_PROPERTYGET, 17},
                              Expected{14, 0x60030000, INVOKE_FUNC, 21}}) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(e.index, &f), S_OK);
        EXPECT_EQ(f->memid, e.memid) << e.index;
        EXPECT_EQ(f->invkind, e.kind) << e.index;
        EXPECT_EQ(f->oVft, static_cast<SHORT>(e.slot * sizeof(void*))) << e.index;
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
        info->ReleaseFuncDesc(f);
    }
    FUNCDESC* past = nullptr;
    // Fifteen functions end at index 14.
    EXPECT_EQ(info->GetFuncDesc(15, &past), TYPE_E_ELEMENTNOTFOUND);

    // The chain of bases ends at the platform's IDispatch and IUnknown.
    std::vector<std::string> chain;
    ComPtr<ITypeInfo> current = info;
    for (;;) {
        chain.push_back(Name(current.get()));
        HREFTYPE base = 0;
        // IUnknown has no base, so the failure of this call is the normal end of the loop.
        if (current->GetRefTypeOfImplType(0, &base) != S_OK) break;
        current = Referenced(current.get(), base);
        // Without this the next round would call through a null pointer.
        ASSERT_TRUE(current);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"IProbeExt", "IProbe", "IDispatch", "IUnknown"}));
}

TEST_F(TypeInfoTest, ParametersDescribeTypesFlagsAndDefaults)
{
    FUNCDESC* f = nullptr;
    // GetFuncDesc takes an index, not a member id. The two agree here because ids begin at 1,
    // while the get and put of id 3 take up two indexes.
    ASSERT_EQ(info->GetFuncDesc(5, &f), S_OK); // Defaults
    ASSERT_EQ(f->cParams, 8);
    // Mode, flag, given, omitted, noDefault and text are optional. The required string and the
    // result make up the eight.
    EXPECT_EQ(f->cParamsOpt, 6);
    const ELEMDESC* p = f->lprgelemdescParam;
    EXPECT_EQ(p[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(p[0].paramdesc.wParamFlags, PARAMFLAG_FIN);

    // An enumeration parameter refers to the enumeration's entry.
    ASSERT_EQ(p[1].tdesc.vt, VT_USERDEFINED);
    EXPECT_EQ(p[1].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
    ASSERT_NE(p[1].paramdesc.pparamdescex, nullptr);
    EXPECT_EQ(p[1].paramdesc.pparamdescex->varDefaultValue.vt, VT_I4);
    EXPECT_EQ(p[1].paramdesc.pparamdescex->varDefaultValue.lVal, 20);
    ComPtr<ITypeInfo> mode = Referenced(info.get(), p[1].tdesc.hreftype);
    EXPECT_EQ(Name(mode.get()), "MODE");

    // The default is kept as an I4. Its low 16 bits are all set, which as a VARIANT_BOOL is -1,
    // the value the probe prints when the flag is left out.
    EXPECT_EQ(p[2].paramdesc.pparamdescex->varDefaultValue.lVal, 65535);
    EXPECT_EQ(p[4].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT);
    // An optional parameter without a default has no extended description, so the pointer must not
    // be followed.
    EXPECT_EQ(p[4].paramdesc.pparamdescex, nullptr);
    EXPECT_EQ(Bstr(p[6].paramdesc.pparamdescex->varDefaultValue.bstrVal).utf8(), "dflt");
    ASSERT_EQ(p[7].tdesc.vt, VT_PTR);
    EXPECT_EQ(p[7].tdesc.lptdesc->vt, VT_BSTR);
    EXPECT_EQ(p[7].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    info->ReleaseFuncDesc(f);

    // An interface result is a pointer to a pointer to the interface's entry.
    ASSERT_EQ(info->GetFuncDesc(6, &f), S_OK); // Child
    // This reference points into the descriptor and is valid until ReleaseFuncDesc, which is why
    // the release comes after the last check.
    const TYPEDESC& child = f->lprgelemdescParam[0].tdesc;
    ASSERT_EQ(child.vt, VT_PTR);
    ASSERT_EQ(child.lptdesc->vt, VT_PTR);
    ASSERT_EQ(child.lptdesc->lptdesc->vt, VT_USERDEFINED);
    EXPECT_EQ(Name(Referenced(info.get(), child.lptdesc->lptdesc->hreftype).get()), "IProbe");
    info->ReleaseFuncDesc(f);

    ASSERT_EQ(info->GetFuncDesc(10, &f), S_OK); // _NewEnum
    EXPECT_EQ(f->wFuncFlags, 0x1); // restricted
    EXPECT_EQ(f->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_UNKNOWN);
    info->ReleaseFuncDesc(f);

    BSTR names[10] = {};
    UINT count = 0;
    // Here 5 is a member id. Defaults has nine names, its own and eight parameters, but room is
    // offered for three, so three are written and counted.
    ASSERT_EQ(info->GetNames(5, names, 3, &count), S_OK);
    ASSERT_EQ(count, 3u);
    // The caller owns the returned strings, and Attach takes each over so that it is freed.
    EXPECT_EQ(Bstr::Attach(names[0]).utf8(), "Defaults");
    EXPECT_EQ(Bstr::Attach(names[1]).utf8(), "required");
    EXPECT_EQ(Bstr::Attach(names[2]).utf8(), "mode");

    std::string help;
    EXPECT_EQ(Name(info.get(), 0x60020000, &help), "Tag");
    EXPECT_EQ(help, "property Tag");
    // With no output requested the id is still looked up, so an unknown one is reported.
    EXPECT_EQ(info->GetDocumentation(77, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, EnumerationsAndCoclasses)
{
    ComPtr<ITypeInfo> mode;
    ASSERT_EQ(library->GetTypeInfo(0, mode.out()), S_OK);
    std::string help;
    EXPECT_EQ(Name(mode.get(), MEMBERID_NIL, &help), "MODE");
    EXPECT_EQ(help, "Modes");
    // In order of declaration, not of value. The negative entry shows that constants are signed.
    const std::vector<std::pair<std::string, LONG>> expected = {
        {"MODE_NONE", 0}, {"MODE_FAST", 16}, {"MODE_WIDE", 4}, {"MODE_NEGATIVE", -2}};
    for (UINT i = 0; i < expected.size(); ++i) {
        VARDESC* v = nullptr;
        ASSERT_EQ(mode->GetVarDesc(i, &v), S_OK);
        EXPECT_EQ(v->varkind, VAR_CONST);
        // For a constant the value is held in lpvarValue, and it is an I4 for each member of this
        // enumeration.
        EXPECT_EQ(v->lpvarValue->vt, VT_I4);
        EXPECT_EQ(v->lpvarValue->lVal, expected[i].second);
        EXPECT_EQ(Name(mode.get(), v->memid), expected[i].first);
        mode->ReleaseVarDesc(v);
    }

    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_Probe, coclass.out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cImplTypes, 2);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    coclass->ReleaseTypeAttr(attr);
    INT flags = -1;
    HREFTYPE reference = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    // The variable still holds the default flag from index 1, so reading 0 proves that the call
    // wrote it.
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &reference), S_OK);
    // The default entry of the coclass is the derived interface, so that is what a client of the
    // class gets to see.
    EXPECT_EQ(Name(Referenced(coclass.get(), reference).get()), "IProbeExt");
}

// A file that cannot be opened yields an empty vector, which the size assertion in the test below
// catches.
std::vector<unsigned char> ReadAll(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(TypeLibraryFile, AnythingButAWholeLibraryIsRefused)
{
    const std::vector<unsigned char> good = ReadAll(LZ_PROBE_TLB);
    // Guards against a missing file, with which the loop over its cuts would run zero times and
    // prove nothing. It also makes the change at offset 4 valid.
    ASSERT_GT(good.size(), 100u);
    const std::string path = std::string(std::getenv("LZ_TEST_PROFILE") ? std::getenv("LZ_TEST_PROFILE") : "/tmp") +
                             "/broken.tlb";
    const std::u16string widePath = Utf8ToUtf16(path);
    // Writes the bytes to one reused path and tries to load them. The stream is a temporary, so it
    // is flushed and closed before LoadTypeLib opens the file.
    auto loads = [&](const std::vector<unsigned char>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ComPtr<ITypeLib> library;
        const HRESULT hr = LoadTypeLib(widePath.c_str(), library.out());
        // Whatever the code, a library must be returned exactly when it is S_OK.
        EXPECT_EQ(static_cast<bool>(library), hr == S_OK);
        return hr;
    };
    // The intact copy has to load from the same path first. That way the later refusals are due to
    // the bytes and not to the place.
    EXPECT_EQ(loads(good), S_OK);
    // Every cut of the file, and a byte more.
    for (std::size_t size = 0; size < good.size(); ++size)
        ASSERT_EQ(loads({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)}), TYPE_E_CANTLOADLIBRARY)
            << size;
    std::vector<unsigned char> longer = good;
    // One extra byte at the end must be refused as well, so the length of the file has to fit its
    // content exactly.
    longer.push_back(0);
    EXPECT_EQ(loads(longer), TYPE_E_CANTLOADLIBRARY);
    std::vector<unsigned char> otherFormat = good;
    // The length stays right and one byte changes, so this refusal cannot come from the size.
    otherFormat[4] = 9;
    EXPECT_EQ(loads(otherFormat), TYPE_E_CANTLOADLIBRARY);

    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLib(u"/nonexistent/none.tlb", library.out()), TYPE_E_CANTLOADLIBRARY);
    // An empty name is an invalid argument, kept apart from a path that leads to no file.
    EXPECT_EQ(LoadTypeLib(u"", library.out()), E_INVALIDARG);
}

TEST(TypeLibraryFile, ModuleCarriesItsLibraryAsResource)
{
    ComPtr<ITypeLib> library;
    // The same function accepts a module and finds the library stored inside it.
    ASSERT_EQ(LoadTypeLib(u"" LZ_PROBE_MODULE, library.out()), S_OK);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_IProbe, info.out()), S_OK);
    // A module without a library resource holds none.
    EXPECT_EQ(LoadTypeLib(u"" LZ_PLATFORM_LIBRARY, library.out()), TYPE_E_CANTLOADLIBRARY);
}

} // namespace
} // namespace lz::test
