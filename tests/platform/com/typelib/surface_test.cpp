// Spot checks of the module's type library against the scripting surface it must
// describe: names, order, ids, defaults and help strings that scripts and object
// browsers depend on.
#include "platform/com/comptr.h"
#include "platform/com/typelib.h"
#include "runtime/LumenaZem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lz::test {
namespace {

// Loads the library of the real module and compares selected entries with literal expectations.
// Info fetches an interface by its identifier, Find searches its functions by name and kind, and
// Help reads the help string of a member id. The tests cover the order of entries, the ids that
// names resolve to, parameter defaults and help texts. A descriptor returned by Find belongs to
// the caller, who must give it back to the same type information with ReleaseFuncDesc.
class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LoadTypeLib(u"" LZ_SURFACE_TLB, library.out()), S_OK); }

    ComPtr<ITypeInfo> Info(REFGUID guid)
    {
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(library->GetTypeInfoOfGuid(guid, info.out()), S_OK);
        return info;
    }
    // The description of the member `name` (the first of that name) of an interface.
    FUNCDESC* Find(ITypeInfo* info, const char16_t* name, INVOKEKIND kind = INVOKE_FUNC)
    {
        TYPEATTR* attr = nullptr;
        EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
        // Copied out because the attributes are released before the loop starts.
        const WORD count = attr->cFuncs;
        info->ReleaseTypeAttr(attr);
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* f = nullptr;
            // Ends the search early, so a description that cannot be read leads to the failure
            // message below.
            if (info->GetFuncDesc(i, &f) != S_OK) break;
            Bstr member;
            (void)info->GetDocumentation(f->memid, member.out(), nullptr, nullptr, nullptr);
            // The kind is compared too because a property's get and put share one name and id. The
            // name must match in case, unlike in DispGetIDsOfNames. On a match the descriptor is
            // returned unreleased.
            if (member.view() == name && f->invkind == kind) return f;
            info->ReleaseFuncDesc(f);
        }
        // Reports the missing name here. Callers still have to test for null before they use the
        // result.
        ADD_FAILURE() << "no member " << Utf16ToUtf8(name);
        return nullptr;
    }
    std::string Help(ITypeInfo* info, MEMBERID member)
    {
        Bstr help;
        EXPECT_EQ(info->GetDocumentation(member, nullptr, help.out(), nullptr, nullptr), S_OK);
        return help.utf8();
    }

    ComPtr<ITypeLib> library;
};

TEST_F(SurfaceTest, LibraryAndEntryOrder)
{
    Bstr name;
    Bstr help;
    // Index -1 asks for the library itself instead of one of its entries.
    ASSERT_EQ(library->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), "LumenaZemLib");
    EXPECT_EQ(help.utf8(), "OrvakZem 2.0 Type Library");
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->guid, LIBID_LumenaZemLib);
    library->ReleaseTLibAttr(attr);

    const std::vector<std::string> order = {
        "OrvakZem", "IOrvakZem", "ICertFilter", "ICertificates", "ICollection", "OPTION",
        "ICertificate", "KEY_USAGE_TYPE", "CERT_ENCODING", "PKCS12_OPTION", "ICertEnroll", "ALGORITHM_ID",
        "Certificate", "Certificates", "CertFilter", "OrvakZemExt", "IOrvakZemExt", "CertEnroll"};
    // An assertion, not an expectation: the loop indexes by the expected list, so both lengths
    // must agree first.
    ASSERT_EQ(library->GetTypeInfoCount(), order.size());
    for (UINT i = 0; i < order.size(); ++i) {
        ASSERT_EQ(library->GetDocumentation(static_cast<INT>(i), name.out(), help.out(), nullptr, nullptr), S_OK);
        EXPECT_EQ(name.utf8(), order[i]);
        TYPEKIND kind;
        ASSERT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
        // The checks below concern identifiers and help strings of interfaces and coclasses. For
        // enumerations the name and position are enough.
        if (kind == TKIND_ENUM) continue;
        // Identifiers end in 2011; help strings name the entry.
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfo(i, info.out()), S_OK);
        TYPEATTR* typeAttr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&typeAttr), S_OK);
        // Data4 has eight bytes, so 6 and 7 are the last two of the identifier.
        EXPECT_EQ(typeAttr->guid.Data4[6], 0x20) << order[i];
        EXPECT_EQ(typeAttr->guid.Data4[7], 0x11) << order[i];
        info->ReleaseTypeAttr(typeAttr);
        // The help text follows from name and kind: "ICertificate Interface" for an interface,
        // "Certificate Class" for a coclass. ICollection is the exception and has none.
        const std::string expectedHelp = order[i] == "ICollection" ? ""
                                       : kind == TKIND_COCLASS    ? order[i] + " Class"
                                                                  : order[i] + " Interface";
        EXPECT_EQ(help.utf8(), expectedHelp);
    }
}

TEST_F(SurfaceTest, DispatchIdsByName)
{
    struct Case {
        const IID* iid;
        const char16_t* name;
        // Ids differ in form: some are small explicit numbers, others lie in the 0x6002 and 0x6003
        // ranges. Scripts may have stored either kind, so a changed number breaks them even if the
        // name still resolves.
        DISPID id;
    };
    const Case cases[] = {
        {&IID_IOrvakZem, u"DecryptMessage", 0x60020008}, {&IID_IOrvakZem, u"verifysignature", 0x60020009},
        {&IID_IOrvakZem, u"LangCode", 9},                {&IID_IOrvakZemExt, u"SignMessageByKey", 14},
        {&IID_ICertificates, u"Item", 0},                {&IID_ICertificates, u"_NewEnum", -4},
        {&IID_ICertificates, u"Count", 0x60020002},      {&IID_ICertificates, u"Add", 0x60030000},
        {&IID_ICertificates, u"EncryptFileEx", 1},       {&IID_ICertificate, u"KeyUsage", 0x60020008},
        {&IID_ICertificate, u"Verify", 0x6002000C},      {&IID_ICertificate, u"ExportPKCS12Ex", 8},
        {&IID_ICertFilter, u"Clear", 0x60020000},        {&IID_ICertEnroll, u"acceptPKCS7", 12},
    };
    for (const Case& c : cases) {
        ComPtr<ITypeInfo> info = Info(*c.iid);
        // The cast merely satisfies the parameter type. Some names are spelled in another case on
        // purpose, since lookup must ignore it.
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 0;
        EXPECT_EQ(DispGetIDsOfNames(info.get(), names, 1, &id), S_OK) << Utf16ToUtf8(c.name);
        EXPECT_EQ(id, c.id) << Utf16ToUtf8(c.name);
    }

    // ICertificates lists ICollection's members first, then its own.
    ComPtr<ITypeInfo> certificates = Info(IID_ICertificates);
    FUNCDESC* f = nullptr;
    // Index 3 is the first own member, after the three taken from ICollection at 0 to 2.
    ASSERT_EQ(certificates->GetFuncDesc(3, &f), S_OK);
    EXPECT_EQ(f->memid, 0x60030000);
    // Seven slots for IUnknown and IDispatch plus three from ICollection put this member in slot
    // 10, a byte offset of 80 with 8-byte pointers.
    EXPECT_EQ(f->oVft, static_cast<SHORT>(10 * sizeof(void*)));
    certificates->ReleaseFuncDesc(f);
}

TEST_F(SurfaceTest, DefaultsAndOptionalParameters)
{
    struct Case {
        const IID* iid;
        const char16_t* member;
        // The zero-based position of the parameter, as in lprgelemdescParam.
        int param;
        LONG value;
    };
    const Case cases[] = {
        {&IID_ICertificate, u"SignFile", 1, 20},      {&IID_ICertificate, u"SignLogonData", 1, 8},
        {&IID_IOrvakZem, u"DecryptMessage", 1, 1},    {&IID_ICertificate, u"GetEncodedCert", 0, 1},
        {&IID_ICertificate, u"RemoveEx", 0, 65535},   {&IID_ICertificate, u"ExportPKCS12Ex", 3, 65535},
        {&IID_IOrvakZem, u"ImportPKCS12Ex", 3, 65535}, {&IID_IOrvakZem, u"ImportPKCS12", 2, 0},
        {&IID_IOrvakZem, u"SignMessageByKey", 6, 2},
    };
    for (const Case& c : cases) {
        ComPtr<ITypeInfo> info = Info(*c.iid);
        FUNCDESC* f = Find(info.get(), c.member);
        ASSERT_NE(f, nullptr);
        const PARAMDESC& p = f->lprgelemdescParam[c.param].paramdesc;
        // Must hold before the next lines run, because pparamdescex is meaningful only when this
        // flag is set.
        ASSERT_TRUE(p.wParamFlags & PARAMFLAG_FHASDEFAULT) << Utf16ToUtf8(c.member);
        EXPECT_EQ(p.pparamdescex->varDefaultValue.vt, VT_I4);
        EXPECT_EQ(p.pparamdescex->varDefaultValue.lVal, c.value) << Utf16ToUtf8(c.member);
        info->ReleaseFuncDesc(f);
    }

    ComPtr<ITypeInfo> control = Info(IID_IOrvakZem);
    FUNCDESC* import = Find(control.get(), u"ImportPKCS12");
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->lprgelemdescParam[0].paramdesc.wParamFlags, 0); // no direction given
    // The parameter accepts any VARIANT, although its default, checked in the table above, is
    // stored as an I4 of 0.
    EXPECT_EQ(import->lprgelemdescParam[2].tdesc.vt, VT_VARIANT);
    control->ReleaseFuncDesc(import);

    ComPtr<ITypeInfo> certificate = Info(IID_ICertificate);
    FUNCDESC* exportPkcs12 = Find(certificate.get(), u"ExportPKCS12");
    ASSERT_NE(exportPkcs12, nullptr);
    // Compared for equality, so this also shows that the optional parameter has no default:
    // PARAMFLAG_FHASDEFAULT would make the value differ.
    EXPECT_EQ(exportPkcs12->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT);
    EXPECT_EQ(exportPkcs12->lprgelemdescParam[1].tdesc.vt, VT_USERDEFINED);
    certificate->ReleaseFuncDesc(exportPkcs12);
}

TEST_F(SurfaceTest, HelpStrings)
{
    ComPtr<ITypeInfo> certificate = Info(IID_ICertificate);
    // Help texts are compared exactly, including case and spelling, because object browsers show
    // them as they stand.
    EXPECT_EQ(Help(certificate.get(), 0x60020005), "property SerailNumber");
    EXPECT_EQ(Help(certificate.get(), 0x60020000), "property CN");
    EXPECT_EQ(Help(certificate.get(), 0x60020008), "property keyUsage");
    EXPECT_EQ(Help(certificate.get(), 0x60020009), "method SignMessage");
    // The temporary type information lives until the end of the whole statement, so the raw
    // pointer stays valid during the call.
    EXPECT_EQ(Help(Info(IID_ICertEnroll).get(), 15), "method Version");
}

} // namespace
} // namespace lz::test
