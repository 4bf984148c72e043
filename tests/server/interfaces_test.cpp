// What each class answers: its interface table, its safety options, its error
// support, and the module's count of live objects.
#include "platform/com/comptr.h"
#include "runtime/LumenaZem.h"
#include "src/server/class_table.h"
#include "src/runtime/module_state.h"
#include "src/runtime/process_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Creates an object the way a class object would, through the create function in the class table,
// but without loading the module. The null argument means no outer object, and the result is the
// object's IUnknown.
lz::ComPtr<IUnknown> Create(REFCLSID clsid)
{
    const std::size_t index = lz::FindClass(clsid);
    EXPECT_LT(index, lz::kClassCount);
    lz::ComPtr<IUnknown> object;
    EXPECT_EQ(lz::ClassTable()[index].create(nullptr, IID_IUnknown, object.outVoid()), S_OK);
    return object;
}

// An interface identifier with a readable name, so that a failed comparison prints names.
struct Probed {
    const IID* iid;
    const char* name;
};
// Also lists interfaces that no class here should answer, such as IPersist, IPersistStream and
// IMarshal, so an unwanted answer is found as well as a missing one. An interface left out of this
// table goes unnoticed by the tests.
const Probed kProbed[] = {
    {&IID_IUnknown, "IUnknown"},
    {&IID_IDispatch, "IDispatch"},
    {&IID_IOrvakZem, "IOrvakZem"},
    {&IID_IOrvakZemExt, "IOrvakZemExt"},
    {&IID_ICertFilter, "ICertFilter"},
    {&IID_ICollection, "ICollection"},
    {&IID_ICertificates, "ICertificates"},
    {&IID_ICertificate, "ICertificate"},
    {&IID_ICertEnroll, "ICertEnroll"},
    {&IID_IObjectSafety, "IObjectSafety"},
    {&IID_ISupportErrorInfo, "ISupportErrorInfo"},
    {&IID_IPersistPropertyBag, "IPersistPropertyBag"},
    {&IID_IPersist, "IPersist"},
    {&IID_IPersistStream, "IPersistStream"},
    {&IID_IMarshal, "IMarshal"},
    {&IID_IClassFactory, "IClassFactory"},
    {&IID_IEnumVARIANT, "IEnumVARIANT"},
};

// Asks the object for every probed interface and returns the names of those it answers, in table
// order. A refusal must be exactly E_NOINTERFACE. The reference from a successful query is
// released at the end of each round.
std::vector<std::string> Answered(IUnknown* object)
{
    std::vector<std::string> names;
    for (const Probed& probed : kProbed) {
        lz::ComPtr<IUnknown> answer;
        const HRESULT hr = object->QueryInterface(*probed.iid, answer.outVoid());
        if (hr == S_OK) names.emplace_back(probed.name);
        else EXPECT_EQ(hr, E_NOINTERFACE) << probed.name;
    }
    return names;
}

TEST(InterfacesTest, EachClassAnswersExactlyItsInterfaces)
{
    struct Row {
        const CLSID* clsid;
        std::vector<std::string> interfaces;
        const IID* dual; // IDispatch is this interface's dispatch part
    };
    const Row rows[] = {
        {&CLSID_OrvakZem,
         {"IUnknown", "IDispatch", "IOrvakZem", "IOrvakZemExt", "IObjectSafety", "IPersistPropertyBag"},
         &IID_IOrvakZem},
        {&CLSID_OrvakZemExt,
         {"IUnknown", "IDispatch", "IOrvakZem", "IOrvakZemExt", "IObjectSafety", "IPersistPropertyBag"},
         &IID_IOrvakZem},
        {&CLSID_Certificate, {"IUnknown", "IDispatch", "ICertificate", "IObjectSafety", "ISupportErrorInfo"},
         &IID_ICertificate},
        {&CLSID_Certificates, {"IUnknown", "IDispatch", "ICertificates", "IObjectSafety"}, &IID_ICertificates},
        {&CLSID_CertFilter, {"IUnknown", "IDispatch", "ICertFilter"}, &IID_ICertFilter},
        {&CLSID_CertEnroll, {"IUnknown", "IDispatch", "ICertEnroll", "IObjectSafety", "ISupportErrorInfo"},
         &IID_ICertEnroll},
    };
    for (const Row& row : rows) {
        const lz::ComPtr<IUnknown> object = Create(*row.clsid);
        ASSERT_TRUE(object);
        // Both lists are sorted before comparing, so the order within a row has no meaning.
        std::vector<std::string> expected = row.interfaces, actual = Answered(object.get());
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected) << lz::ClassTable()[lz::FindClass(*row.clsid)].name;

        lz::ComPtr<IUnknown> dispatch, dual;
        ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.outVoid()), S_OK);
        ASSERT_EQ(object->QueryInterface(*row.dual, dual.outVoid()), S_OK);
        // Compares addresses, not just success: IDispatch and the dual interface must be one and
        // the same pointer. For the two control classes that is IOrvakZem, although they answer
        // IOrvakZemExt too.
        EXPECT_EQ(dispatch.get(), dual.get());
    }
}

TEST(InterfacesTest, EnumeratorAnswersOnlyTheVariantEnumerator)
{
    lz::ComPtr<ICertificates> collection;
    // The created object is a temporary; the queried interface holds the reference that keeps it
    // alive.
    ASSERT_EQ(Create(CLSID_Certificates).as(collection), S_OK);
    lz::ComPtr<IUnknown> enumerator;
    ASSERT_EQ(collection->get__NewEnum(enumerator.out()), S_OK);
    // This list is not sorted, so the names stand in the order of kProbed.
    EXPECT_EQ(Answered(enumerator.get()), (std::vector<std::string>{"IUnknown", "IEnumVARIANT"}));
}

TEST(InterfacesTest, SafetyOptionsOfTheControlAndCertificateReachTheHostGuard)
{
    // The filter class has no row because it does not answer IObjectSafety.
    struct Row {
        const CLSID* clsid;
        bool reachesHost;
    };
    const Row rows[] = {
        {&CLSID_OrvakZem, true},      {&CLSID_OrvakZemExt, true}, {&CLSID_Certificate, true},
        {&CLSID_Certificates, false}, {&CLSID_CertEnroll, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(lz::ClassTable()[lz::FindClass(*row.clsid)].name);
        // The host options are shared by the whole process. Clearing them in each round keeps the
        // previous row's value from being taken for this one's.
        lz::HostSafetyOptions = 0;
        lz::ComPtr<IObjectSafety> safety;
        ASSERT_EQ(Create(*row.clsid).as(safety), S_OK);

        DWORD supported = 0, enabled = 0;
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 0u);

        // The second argument selects the bits to change and the third gives their new values.
        // Here both supported bits are switched on.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, 3u);
        EXPECT_EQ(lz::HostSafetyOptions, row.reachesHost ? 3u : 0u);

        // Bit 4 lies outside the supported mask of 3, and the next call names an interface the
        // object does not answer. Both must fail without touching the options, which therefore
        // still read 3.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IPersistStream, 3, 0), E_NOINTERFACE);
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, 3u);

        // The mask selects only bit 1 and the value clears it: 3 becomes 2, and the bit outside
        // the mask keeps its state.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 0), S_OK);
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, 2u);
        EXPECT_EQ(lz::HostSafetyOptions, row.reachesHost ? 2u : 0u);
    }
    // Leaves the shared options cleared for the tests that follow.
    lz::HostSafetyOptions = 0;
}

TEST(InterfacesTest, ErrorSupportNamesTheObjectsOwnInterface)
{
    // Pairs each class that supports error information with the one interface it vouches for.
    // IDispatch gets S_FALSE even though these objects answer it.
    for (const auto& [clsid, own] : {std::pair{&CLSID_Certificate, &IID_ICertificate},
                                     std::pair{&CLSID_CertEnroll, &IID_ICertEnroll}}) {
        lz::ComPtr<ISupportErrorInfo> support;
        ASSERT_EQ(Create(*clsid).as(support), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(*own), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    }
}

TEST(InterfacesTest, EveryLiveObjectCountsInTheModule)
{
    // The count belongs to the process and may not be zero here, so the checks use differences
    // from this start.
    const LONG before = lz::ModuleLockCount;
    lz::ComPtr<IOrvakZem> control;
    ASSERT_EQ(Create(CLSID_OrvakZem).as(control), S_OK);
    // Objects are counted, not references: creating and querying took several references but add
    // only one.
    EXPECT_EQ(lz::ModuleLockCount, before + 1);
    lz::ComPtr<ICertFilter> filter;
    ASSERT_EQ(control->get_Filter(filter.out()), S_OK);
    EXPECT_EQ(lz::ModuleLockCount, before + 2); // objects the control makes count as well
    control.reset();
    EXPECT_EQ(lz::ModuleLockCount, before + 1); // the filter outlives the control
    filter.reset();
    // The last reference to the filter is gone, so the count must be back where it began.
    EXPECT_EQ(lz::ModuleLockCount, before);
}

} // namespace
