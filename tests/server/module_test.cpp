// The built module as a host loads it: its entry points, class objects, unload
// rule, and registration in the test's own profile.
#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "runtime/LumenaZem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainEntryFunction = HRESULT (*)();

// The module's entry points as plain function pointers, looked up by name. The test thus uses the
// module only through what it exports, as a host would.
struct Entries {
    HMODULE module = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    PlainEntryFunction canUnloadNow = nullptr;
    PlainEntryFunction registerServer = nullptr;
    PlainEntryFunction unregisterServer = nullptr;
};
// Shared by the helpers and all tests of the suite; filled once in SetUpTestSuite.
Entries server;

// A class with the name from which its ProgIDs and description are formed.
struct Class {
    const CLSID* clsid;
    const char16_t* name;
};
const Class kClasses[] = {
    {&CLSID_OrvakZem, u"OrvakZem"},       {&CLSID_Certificate, u"Certificate"},
    {&CLSID_Certificates, u"Certificates"}, {&CLSID_CertFilter, u"CertFilter"},
    {&CLSID_OrvakZemExt, u"OrvakZemExt"}, {&CLSID_CertEnroll, u"CertEnroll"},
};

// Reads a text value below HKEY_CLASSES_ROOT; a null name means the key's default value. There are
// three outcomes: nullopt if the key cannot be opened, "(no value)" if the key is there but the
// value cannot be read, and otherwise the text.
std::optional<std::u16string> ClassesText(const std::u16string& path, const char16_t* name = nullptr)
{
    lz::RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    // The buffer is zeroed and the size passed on is one character short of it, 2046 of 2048
    // bytes. The text therefore ends in a zero even if the stored value lacks one.
    char16_t buffer[1024] = {};
    DWORD type = 0, size = sizeof(buffer) - sizeof(char16_t);
    const LONG error = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (error != ERROR_SUCCESS) return std::u16string(u"(no value)");
    return std::u16string(buffer);
}

// A key without a default value still exists, since ClassesText then returns its placeholder and
// not nullopt.
bool ClassesKeyExists(const std::u16string& path) { return ClassesText(path).has_value(); }

// Fetches the class object through the module's exported function. The returned pointer holds a
// reference, which matters to the unload test.
lz::ComPtr<IClassFactory> ClassObject(REFCLSID clsid)
{
    lz::ComPtr<IClassFactory> factory;
    EXPECT_EQ(server.getClassObject(clsid, IID_IClassFactory, factory.outVoid()), S_OK);
    return factory;
}

// An outer object aggregating one inner object; lives on the test's stack.
class Outer final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        // The outer object answers for IUnknown itself, and everything else goes to the inner one.
        // That makes the outer object the single identity of the pair.
        if (iid != IID_IUnknown) return inner ? inner->QueryInterface(iid, result) : E_NOINTERFACE;
        *result = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Does not delete at zero, because the object is a local variable of the test.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    // The one reference stands for the test itself; anything above it was taken through an
    // interface.
    ULONG references = 1;
    // The inner object's own IUnknown, the only pointer that controls its lifetime directly. Its
    // other interfaces pass their counting on to the outer object.
    lz::ComPtr<IUnknown> inner;
};

class ModuleTest : public testing::Test {
protected:
    // Loads the module once for the suite and looks up the four entry points. The path is narrow
    // text and must be converted before loading.
    static void SetUpTestSuite()
    {
        server.module = LoadLibraryW(lz::Utf8ToUtf16(LZ_TEST_MODULE).c_str());
        ASSERT_NE(server.module, nullptr) << "cannot load " << LZ_TEST_MODULE << ", error " << GetLastError();
        server.getClassObject =
            reinterpret_cast<GetClassObjectFunction>(GetProcAddress(server.module, "DllGetClassObject"));
        server.canUnloadNow = reinterpret_cast<PlainEntryFunction>(GetProcAddress(server.module, "DllCanUnloadNow"));
        server.registerServer =
            reinterpret_cast<PlainEntryFunction>(GetProcAddress(server.module, "DllRegisterServer"));
        server.unregisterServer =
            reinterpret_cast<PlainEntryFunction>(GetProcAddress(server.module, "DllUnregisterServer"));
        ASSERT_TRUE(server.getClassObject && server.canUnloadNow && server.registerServer && server.unregisterServer);
    }
    void SetUp() override
    {
        // The entry point stays null if loading failed; skipping then avoids a call through a null
        // pointer.
        if (!server.getClassObject) GTEST_SKIP() << "module not loaded";
    }
};

TEST_F(ModuleTest, HandsOutOneClassObjectPerClass)
{
    const lz::ComPtr<IClassFactory> first = ClassObject(CLSID_CertEnroll);
    const lz::ComPtr<IClassFactory> second = ClassObject(CLSID_CertEnroll);
    // Asking twice gives the same class object, while another class has a different one.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(ClassObject(CLSID_CertFilter).get(), first.get());

    // The variable's own address serves as a non-null start value, so the null seen afterwards
    // must have been written by the failed call.
    void* result = &result;
    // An interface identifier is passed as the class, which no class matches.
    EXPECT_EQ(server.getClassObject(IID_ICertEnroll, IID_IClassFactory, &result), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(result, nullptr);
    result = &result;
    EXPECT_EQ(server.getClassObject(CLSID_CertEnroll, IID_IDispatch, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(server.getClassObject(CLSID_CertEnroll, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleTest, CreatesAggregatedObjectsOnlyThroughIUnknown)
{
    const lz::ComPtr<IClassFactory> factory = ClassObject(CLSID_CertEnroll);
    Outer outer;
    void* result = &result;
    // When aggregating, only IUnknown may be requested at creation, because the outer object needs
    // the inner one's own IUnknown to control it.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ICertEnroll, &result), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICertEnroll, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersistStream, &result), E_NOINTERFACE);

    // The inner IUnknown goes straight into the outer object, which needs it to forward queries.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.outVoid()), S_OK);
    lz::ComPtr<ICertEnroll> enrollment;
    ASSERT_EQ(outer.QueryInterface(IID_ICertEnroll, enrollment.outVoid()), S_OK);
    lz::ComPtr<IUnknown> identity;
    // Asking the inner interface for IUnknown must lead back to the outer object, not to the inner
    // one.
    ASSERT_EQ(enrollment->QueryInterface(IID_IUnknown, identity.outVoid()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    // Both pointers hold references counted in the outer object, so they must be released before
    // its count can be back at 1.
    identity.reset();
    enrollment.reset();
    EXPECT_EQ(outer.references, 1u);
    outer.inner.reset();
}

TEST_F(ModuleTest, MayUnloadOnlyWithoutObjectsLocksOrClassObjectReferences)
{
    EXPECT_EQ(server.canUnloadNow(), S_OK);
    lz::ComPtr<IClassFactory> factory = ClassObject(CLSID_OrvakZem);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE); // someone besides the class table holds it

    lz::ComPtr<IOrvakZem> control;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOrvakZem, control.outVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // From here on the module is held by the control and the server lock alone. The class object
    // reference would itself prevent unloading and hide their effect.
    factory.reset();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    lz::ComPtr<ICertFilter> filter;
    ASSERT_EQ(control->get_Filter(filter.out()), S_OK);
    control.reset();
    // The control is gone, but the filter it made is an object of the module too and still counts.
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    filter.reset();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE); // the server lock

    // The lock can only be lifted through a class object, so one is fetched again. It need not be
    // the pointer that set the lock, but it must be released before the final check.
    factory = ClassObject(CLSID_OrvakZem);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, RegistersItsClassesAndTypeLibraryAndRemovesThemAgain)
{
    // Starts from an unregistered state, whatever an earlier run left in the profile.
    ASSERT_EQ(server.unregisterServer(), S_OK);

    // Dispatch needs the registered library; failing to load it is not remembered.
    lz::ComPtr<IDispatch> filter;
    // Created through the class object directly, which needs no registration. The same filter is
    // kept until after registration to show that its dispatch recovers.
    ASSERT_EQ(ClassObject(CLSID_CertFilter)->CreateInstance(nullptr, IID_IDispatch, filter.outVoid()), S_OK);
    UINT count = 0;
    EXPECT_EQ(filter->GetTypeInfoCount(&count), S_OK);
    // The object reports type information even while the library cannot be found.
    EXPECT_EQ(count, 1u);
    lz::Bstr name(u"subject");
    // Points into the text of name, which therefore has to live through both lookups.
    LPOLESTR names[] = {name.get()};
    DISPID id = 0;
    EXPECT_EQ(filter->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), TYPE_E_LIBNOTREGISTERED);

    ASSERT_EQ(server.registerServer(), S_OK);
    const std::u16string modulePath = lz::Utf8ToUtf16(LZ_TEST_MODULE);
    const std::u16string libid = lz::GuidToString(LIBID_LumenaZemLib);
    for (const Class& c : kClasses) {
        SCOPED_TRACE(lz::Utf16ToUtf8(c.name));
        // For CertFilter this gives LumenaZem.CertFilter, with .1 appended for the versioned form,
        // and the description "CertFilter Class".
        const std::u16string progId = u"LumenaZem." + std::u16string(c.name);
        const std::u16string description = std::u16string(c.name) + u" Class";
        const std::u16string clsid = lz::GuidToString(*c.clsid);
        const std::u16string classKey = u"CLSID\\" + clsid;
        EXPECT_EQ(ClassesText(progId + u".1"), description);
        EXPECT_EQ(ClassesText(progId + u".1\\CLSID"), clsid);
        EXPECT_EQ(ClassesText(progId), description);
        EXPECT_EQ(ClassesText(progId + u"\\CLSID"), clsid);
        // The version-independent name points to the versioned one, and below the class key both
        // names are recorded, so each can be found from the other.
        EXPECT_EQ(ClassesText(progId + u"\\CurVer"), progId + u".1");
        EXPECT_EQ(ClassesText(classKey), description);
        EXPECT_EQ(ClassesText(classKey + u"\\ProgID"), progId + u".1");
        EXPECT_EQ(ClassesText(classKey + u"\\VersionIndependentProgID"), progId);
        // Only the presence of this key is checked, not any value in it.
        EXPECT_TRUE(ClassesKeyExists(classKey + u"\\Programmable"));
        EXPECT_EQ(ClassesText(classKey + u"\\InprocServer32"), modulePath);
        EXPECT_EQ(ClassesText(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
        EXPECT_EQ(ClassesText(classKey + u"\\TypeLib"), libid);
    }
    lz::ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_LumenaZemLib, 1, 0, LOCALE_USER_DEFAULT, library.out()), S_OK);
    // Releases the library before it is unregistered and frees the variable for the last lookup.
    library.reset();

    // Now names resolve (without regard to case) and calls go through the type information.
    ASSERT_EQ(filter->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 1);
    lz::Variant subject = lz::Variant::Text(u"CN=Dispatched");
    // By the rules of IDispatch the new value of a property put is a named argument with this
    // identifier. The put therefore passes one argument, of which one is named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{subject.get(), &named, 1, 1};
    EXPECT_EQ(filter->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              S_OK);
    lz::Variant read;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Reads the value back through dispatch as well, so both directions are covered without
    // calling the interface directly.
    ASSERT_EQ(filter->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, read.out(), nullptr,
                             nullptr),
              S_OK);
    ASSERT_EQ(read.type(), VT_BSTR);
    EXPECT_EQ(lz::Utf16ToUtf8(read.get()->bstrVal), "CN=Dispatched");
    filter.reset();

    // A host finds the classes by ProgID.
    CLSID found = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"LumenaZem.OrvakZemExt.1", &found), S_OK);
    EXPECT_EQ(found, CLSID_OrvakZemExt);
    lz::ComPtr<IOrvakZem> control;
    // Activation goes through the registry: the ProgID gave the class, and its InprocServer32
    // entry names the module.
    ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvakZem, control.outVoid()), S_OK);
    control.reset();

    // The objects made above have been released by now, so only the registration is being undone.
    ASSERT_EQ(server.unregisterServer(), S_OK);
    for (const Class& c : kClasses) {
        const std::u16string progId = u"LumenaZem." + std::u16string(c.name);
        EXPECT_FALSE(ClassesKeyExists(progId + u".1")) << lz::Utf16ToUtf8(c.name);
        EXPECT_FALSE(ClassesKeyExists(progId)) << lz::Utf16ToUtf8(c.name);
        // A missing class key also means that its subkeys, such as InprocServer32 and TypeLib, are
        // gone.
        EXPECT_FALSE(ClassesKeyExists(u"CLSID\\" + lz::GuidToString(*c.clsid))) << lz::Utf16ToUtf8(c.name);
    }
    EXPECT_EQ(LoadRegTypeLib(LIBID_LumenaZemLib, 1, 0, LOCALE_USER_DEFAULT, library.out()), TYPE_E_LIBNOTREGISTERED);
}

} // namespace
