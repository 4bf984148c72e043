/*
 * Checks that Windows-style module and resource calls work on shared objects: loading by name,
 * finding entry points, mapping an address back to its module, and reading file names and
 * resources. Handles from LoadLibrary are passed to the lookups and released with FreeLibrary,
 * while a null handle stands for the main program in the file name calls. Failure checks clear the
 * last error first, so that a code left by an earlier call cannot pass for the expected one.
 */
#include "platform/process/module.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::u16string Wide(const char* utf8) { return lz::Utf8ToUtf16(utf8); }

// Resolves links and relative parts, so that two spellings of one file compare equal. The weak
// form also accepts a path whose last parts do not exist.
std::string Canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

TEST(LoadLibrary, PlatformNamesAreThePlatformLibrary)
{
    // The names differ in case and some lack the extension, yet each must lead to the one platform
    // library.
    for (const char16_t* name : {u"oleaut32.dll", u"OLE32.DLL", u"Advapi32.dll", u"crypt32", u"version.dll"}) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr) << lz::Utf16ToUtf8(name);
        EXPECT_EQ(Canonical(lz::ModulePath(module)), Canonical(LZ_PLATFORM_LIBRARY));
        // Equal addresses show that the handle refers to the copy this program is linked with, not
        // to a second one loaded beside it.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "SysAllocString")),
                  reinterpret_cast<void*>(&SysAllocString));
        EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&SysAllocString)), module);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(LoadLibrary, MissingModulesFail)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"nosuchlibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("/no/such/folder/module.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("liblz-no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleFileName, MainProgramAndSmallBuffers)
{
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    char16_t wide[4096];
    // The length returned leaves out the terminator, so it can serve directly as the length of the
    // view.
    const DWORD length = GetModuleFileNameW(nullptr, wide, 4096);
    EXPECT_EQ(lz::Utf16ToUtf8(std::u16string_view(wide, length)), program);
    // Wide is just a function known to be inside the test program; its address must lead back to
    // that file.
    EXPECT_EQ(lz::ModulePath(ModuleFromAddress(reinterpret_cast<const void*>(&Wide))), program);

    // Too small: filled, terminated, size returned.
    char narrow[5];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), sizeof narrow);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Five bytes hold four characters of the path and the terminator.
    EXPECT_EQ(std::string(narrow), program.substr(0, 4));
}

// Loads the resource module anew for each test. A failed load in SetUp skips the test body, so the
// tests can rely on the handle.
class Resources : public testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryW(Wide(LZ_RESOURCE_FIXTURE).c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }

    std::string Content(HRSRC resource)
    {
        // The bytes stay owned by the module and need not end in a null, so the copy goes by the
        // resource's size.
        const void* data = LockResource(LoadResource(module, resource));
        return std::string(static_cast<const char*>(data), SizeofResource(module, resource));
    }

    HMODULE module = nullptr;
};

TEST_F(Resources, FoundByNumberOrTextInAnyCase)
{
    HRSRC script = FindResourceW(module, MAKEINTRESOURCEW(101), u"registry");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(Content(script), "HKCR { NoRemove CLSID }\n");
    // A text of "#" and digits means the number, so this finds the same entry as 101 above.
    EXPECT_EQ(FindResourceA(module, "#101", "REGISTRY"), script);

    HRSRC dialog = FindResourceW(module, MAKEINTRESOURCEW(201), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Content(dialog), "dialog template");

    HRSRC empty = FindResourceW(module, u"EMPTY", u"notes");
    ASSERT_NE(empty, nullptr);
    // An empty resource still has a handle; only a missing one gives null.
    EXPECT_EQ(SizeofResource(module, empty), 0u);

    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "FixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(answer)), module);
    EXPECT_EQ(Canonical(lz::ModulePath(module)), Canonical(LZ_RESOURCE_FIXTURE));
}

TEST_F(Resources, MissingTypeNameOrTable)
{
    // The type is looked up before the name. Number 101 exists, but asking for it under "TYPELIB"
    // reports the type as missing; 102 under the existing "REGISTRY" reports the name.
    struct Case {
        HMODULE module;
        ResourceNameW name;
        ResourceNameW type;
        DWORD error;
    };
    HMODULE platform = LoadLibraryW(u"kernel32.dll");
    const Case cases[] = {
        {module, MAKEINTRESOURCEW(102), u"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
        {module, u"101", u"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND}, // a text is not the number
        {module, MAKEINTRESOURCEW(101), u"TYPELIB", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module, MAKEINTRESOURCEW(201), RT_VERSION, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {platform, MAKEINTRESOURCEW(1), u"TYPELIB", ERROR_RESOURCE_TYPE_NOT_FOUND}, // no table
        {nullptr, MAKEINTRESOURCEW(1), u"TYPELIB", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    FreeLibrary(platform);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

} // namespace
