/*
 * Checks the path from a program identifier through the registry to a loaded server, a class
 * factory and an object. The suite registers its classes once, and the fixture tests share those
 * entries. Further tests cover apartment counting, the unloading of idle servers and the error for
 * each way activation can fail. Unloading depends on order: objects and factories must be released
 * before unused libraries are freed.
 */
#include "platform/com/activation.h"

#include "platform/com/comptr.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"
#include "tests/support/classes_text.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

using lz::ComPtr;

// Of these four, kTestClass has a working server. The next two are registered with servers that
// cannot serve them, and kUnregisteredClass must stay out of the registry.
constexpr CLSID kTestClass = MakeGuid("{6B0A39E5-2C1D-4E8F-9A7B-3C5D1E2F4A60}");
constexpr CLSID kMissingServerClass = MakeGuid("{6B0A39E5-2C1D-4E8F-9A7B-3C5D1E2F4A61}");
constexpr CLSID kNoEntryClass = MakeGuid("{6B0A39E5-2C1D-4E8F-9A7B-3C5D1E2F4A62}");
constexpr CLSID kUnregisteredClass = MakeGuid("{6B0A39E5-2C1D-4E8F-9A7B-3C5D1E2F4A63}");

using lz::test::SetClassesText;

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + lz::GuidToString(clsid); }

class Activation : public testing::Test {
protected:
    // LzTest.Server gets just a CurVer entry, so resolving it has to go through LzTest.Server.1.
    // kNoEntryClass points at a library that exists but lacks DllGetClassObject, which separates a
    // missing file from a missing entry point.
    static void SetUpTestSuite()
    {
        SetClassesText(u"LzTest.Server.1\\CLSID", lz::GuidToString(kTestClass));
        SetClassesText(u"LzTest.Server\\CurVer", u"LzTest.Server.1");
        SetClassesText(ClassKey(kTestClass) + u"\\ProgID", u"LzTest.Server.1");
        SetClassesText(ClassKey(kTestClass) + u"\\InprocServer32", lz::Utf8ToUtf16(LZ_TEST_SERVER));
        SetClassesText(ClassKey(kMissingServerClass) + u"\\InprocServer32", u"/no/such/server.so");
        SetClassesText(ClassKey(kNoEntryClass) + u"\\InprocServer32", lz::Utf8ToUtf16(LZ_PLATFORM_LIBRARY));
    }
};

TEST(Apartment, InitialisingCounts)
{
    // The first call gives S_OK and a nested one S_FALSE, yet both need their own CoUninitialize.
    // The S_OK after two of them shows that the count went back to zero.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST_F(Activation, ProgIdsAndClassIdentifiers)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"LzTest.Server.1", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    // Cleared, so that the earlier result cannot satisfy the next comparison.
    clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"lztest.server", &clsid), S_OK); // through CurVer, any case
    EXPECT_EQ(clsid, kTestClass);
    // Braced text is parsed as an identifier, so it succeeds for a class that is not registered.
    ASSERT_EQ(CLSIDFromProgID(u"{6B0A39E5-2C1D-4E8F-9A7B-3C5D1E2F4A63}", &clsid), S_OK);
    EXPECT_EQ(clsid, kUnregisteredClass);
    EXPECT_EQ(CLSIDFromProgID(u"LzTest.NotRegistered", &clsid), CO_E_CLASSSTRING);

    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kTestClass, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"LzTest.Server.1");
    // The caller owns the returned text. The failing call below sets the pointer to null, so
    // nothing is left to free.
    CoTaskMemFree(progId);
    EXPECT_EQ(ProgIDFromCLSID(kUnregisteredClass, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
}

TEST_F(Activation, CreatesThroughTheRegisteredServerAndUnloadsIt)
{
    {
        // The inner scope drops the object and both factories, which is what allows the server to
        // be unloaded afterwards.
        ComPtr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.outVoid()), S_OK);
        UINT count = 1;
        EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 0u);

        ComPtr<IClassFactory> first, second;
        ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr, IID_IClassFactory, first.outVoid()), S_OK);
        ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr, IID_IClassFactory, second.outVoid()), S_OK);
        EXPECT_EQ(first.get(), second.get()); // one loaded server

        // Busy servers stay.
        CoFreeUnusedLibraries();
        // RTLD_NOLOAD finds the library only if it is already loaded, but a successful call still
        // adds a reference. Without the dlclose the unload check below would fail.
        void* stillLoaded = dlopen(LZ_TEST_SERVER, RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(stillLoaded, nullptr);
        if (stillLoaded) dlclose(stillLoaded);
    }
    CoFreeUnusedLibraries();
    EXPECT_EQ(dlopen(LZ_TEST_SERVER, RTLD_LAZY | RTLD_NOLOAD), nullptr);

    // And it comes back when asked for again.
    ComPtr<IUnknown> again;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, again.outVoid()), S_OK);
}

TEST_F(Activation, Failures)
{
    struct Case {
        const char* what;
        CLSID clsid;
        DWORD context;
        HRESULT result;
    };
    // The last row uses a class that works in process: its registration must not satisfy a request
    // for a local server.
    const Case cases[] = {
        {"not registered", kUnregisteredClass, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"server file missing", kMissingServerClass, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", kNoEntryClass, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"out-of-process only", kTestClass, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        // Starts as a non-null junk value to show that a failing call writes null. It is a raw
        // pointer because a smart pointer would try to release the junk.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, reinterpret_cast<void**>(&object)),
                  c.result)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    ComPtr<IUnknown> none;
    // The server loads and the class exists, but its object does not answer IClassFactory.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, none.outVoid()),
              E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

} // namespace
