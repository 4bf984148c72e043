// Registering, finding and unregistering a library through HKEY_CLASSES_ROOT.
#include "platform/com/activation.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "probe_library.h"

#include <optional>
#include <string>

namespace lz::test {
namespace {

// Writes the probe library's registration, reads the resulting keys back and removes them again.
// Value and KeyExists look straight into HKEY_CLASSES_ROOT, so registration is judged by its keys
// as well as by what LoadRegTypeLib finds. The tests change shared registry state: each has to end
// with the library key gone, because the first expects no trace of it after unregistering. A
// missing key or value comes back as nullopt, distinct from an empty string.
std::optional<std::string> Value(const std::u16string& key, const char16_t* name = nullptr)
{
    lz::RegistryKeyPtr opened;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, opened.put()) != 0) return std::nullopt;
    // Zero-filled, so a short value stored without its terminating null still ends properly.
    char16_t data[512] = {};
    // In bytes, as the registry counts, not in characters: 512 characters are 1024 bytes.
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG error = RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (error != 0) return std::nullopt;
    return Utf16ToUtf8(data);
}

bool KeyExists(const std::u16string& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != 0) return false;
    // The handle was opened just to see whether the key is there and would leak without this.
    RegCloseKey(opened);
    return true;
}

using UnRegister = HRESULT (*)(REFGUID, WORD, WORD, LCID, SYSKIND);

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = LoadProbeLibrary();
        ASSERT_TRUE(library);
    }
    // The braced identifiers form the key names under which the library and its interface are
    // registered.
    const std::u16string libraryKey = u"TypeLib\\" + GuidToString(LIBID_ProbeLib);
    const std::u16string interfaceKey = u"Interface\\" + GuidToString(IID_IProbeExt);
    ComPtr<ITypeLib> library;
};

TEST_F(RegistrationTest, RegisterFindAndUnregister)
{
    ASSERT_EQ(RegisterTypeLib(library.get(), u"" LZ_PROBE_TLB, u"/opt/probe/"), S_OK);
    EXPECT_EQ(Value(libraryKey + u"\\2.3"), "Probe Type Library");
    // The locale is a key name in hexadecimal without a prefix: 0x409 becomes "409".
    EXPECT_EQ(Value(libraryKey + u"\\2.3\\409\\linux64"), LZ_PROBE_TLB);
    EXPECT_EQ(Value(libraryKey + u"\\2.3\\FLAGS"), "0");
    EXPECT_EQ(Value(libraryKey + u"\\2.3\\HELPDIR"), "/opt/probe/");
    EXPECT_EQ(Value(interfaceKey), "IProbeExt");
    EXPECT_EQ(Value(interfaceKey + u"\\TypeLib"), Utf16ToUtf8(GuidToString(LIBID_ProbeLib)));
    EXPECT_EQ(Value(interfaceKey + u"\\TypeLib", u"Version"), "2.3");

    // Same major version, a minor version no higher than registered, any locale.
    struct Ask {
        WORD major;
        WORD minor;
        LCID locale;
        HRESULT hr;
    };
    // With 2.3 registered, asking for 2.0 or 2.1 succeeds and asking for 2.4 does not. Versions
    // 1.0 and 3.3 fail on the major number alone, and the locales 0x804 and 0 are both served by
    // the 409 entry.
    for (const Ask& a : {Ask{2, 3, 0x409, S_OK}, Ask{2, 0, 0x409, S_OK}, Ask{2, 1, 0x804, S_OK}, Ask{2, 3, 0, S_OK},
                         Ask{2, 4, 0x409, TYPE_E_LIBNOTREGISTERED}, Ask{1, 0, 0x409, TYPE_E_LIBNOTREGISTERED},
                         Ask{3, 3, 0x409, TYPE_E_LIBNOTREGISTERED}}) {
        ComPtr<ITypeLib> found;
        EXPECT_EQ(LoadRegTypeLib(LIBID_ProbeLib, a.major, a.minor, a.locale, found.out()), a.hr)
            << a.major << "." << a.minor << " " << a.locale;
        // The out pointer must agree with the code: set on success, empty on failure.
        EXPECT_EQ(static_cast<bool>(found), a.hr == S_OK);
    }
    Bstr path;
    ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_ProbeLib, 2, 3, 0x409, path.out()), S_OK);
    EXPECT_EQ(path.utf8(), LZ_PROBE_TLB);

    // The module looks the function up by name at run time.
    lz::ModulePtr oleaut(LoadLibraryW(u"oleaut32.dll"));
    ASSERT_TRUE(oleaut);
    // GetProcAddress returns an untyped function pointer, so UnRegister has to match the real
    // signature exactly.
    auto unregister = reinterpret_cast<UnRegister>(GetProcAddress(oleaut.get(), "UnRegisterTypeLib"));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(LIBID_ProbeLib, 2, 3, 0x409, SYS_WIN64), S_OK);
    // The looked-up pointer must not be called after this, as the module may be unloaded. The last
    // call in this test uses the linked function instead.
    oleaut.reset();

    ComPtr<ITypeLib> gone;
    EXPECT_EQ(LoadRegTypeLib(LIBID_ProbeLib, 2, 3, 0x409, gone.out()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_ProbeLib, 2, 3, 0x409, path.out()), TYPE_E_LIBNOTREGISTERED);
    // 2.3 was the sole version, so the whole library key goes with it, as do the keys of both
    // interfaces.
    EXPECT_FALSE(KeyExists(libraryKey));
    EXPECT_FALSE(KeyExists(interfaceKey));
    EXPECT_FALSE(KeyExists(u"Interface\\" + GuidToString(IID_IProbe)));
    // Nothing is left to remove, so a second attempt must not report success.
    EXPECT_NE(UnRegisterTypeLib(LIBID_ProbeLib, 2, 3, 0x409, SYS_WIN64), S_OK);
}

TEST_F(RegistrationTest, UnregisteringOneVersionKeepsTheOthers)
{
    ASSERT_EQ(RegisterTypeLib(library.get(), u"" LZ_PROBE_TLB, u"/opt/probe/"), S_OK);
    // An older version registered by hand beside it, in another locale.
    lz::RegistryKeyPtr older;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (libraryKey + u"\\2.1\\804\\linux64").c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, older.put(), nullptr),
              0);
    const std::u16string olderPath = u"" LZ_PROBE_TLB;
    // The size is in bytes and includes the terminating null: a path of 10 characters gives (10 +
    // 1) * 2 = 22.
    ASSERT_EQ(RegSetValueExW(older.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(olderPath.c_str()),
                             static_cast<DWORD>((olderPath.size() + 1) * 2)),
              0);
    older.reset();

    ASSERT_EQ(UnRegisterTypeLib(LIBID_ProbeLib, 2, 3, 0x409, SYS_WIN64), S_OK);
    // The parent key has to survive because 2.1 still lives below it.
    EXPECT_TRUE(KeyExists(libraryKey));
    EXPECT_FALSE(KeyExists(libraryKey + u"\\2.3"));
    // 2.1 is found through the locale that is there.
    ComPtr<ITypeLib> found;
    // 2.1 satisfies the request for 2.0, and its 804 entry stands in for the 0x409 that was asked
    // for.
    EXPECT_EQ(LoadRegTypeLib(LIBID_ProbeLib, 2, 0, 0x409, found.out()), S_OK);
    // The entry made by hand was not unregistered, so the test deletes the tree itself. Left
    // behind, it would make the other test find a library key it expects to be gone.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, libraryKey.c_str()), 0);
}

} // namespace
} // namespace lz::test
