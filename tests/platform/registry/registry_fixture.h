// Fresh hives for each test, and small helpers over the registry functions.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"

namespace lz::test {

// Points the user and machine hives at folders of their own, so that no test sees
// another's keys. The registry reads these variables at every open of a hive.
class FreshHives : public ::testing::Test {
protected:
    // Computes fresh folder paths and points both hives at them before the test body runs. Nothing
    // is created on disk here, and no hive may be opened earlier, since the paths take effect at
    // the next open.
    void SetUp() override
    {
        // Shared by all tests of the process, so with process 4242 the roots end in hives-4242-1,
        // hives-4242-2 and so on. The process id keeps test programs that run side by side apart.
        static int counter = 0;
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        root = std::filesystem::path(profile ? profile : "/tmp") / ("hives-" + std::to_string(getpid()) + "-" +
                                                                    std::to_string(++counter));
        userFolder = (root / "user").string();
        machineFolder = (root / "machine").string();
        // The final 1 overwrites the value the previous test left; with 0 the second test would
        // still use the first one's folder.
        setenv("XDG_DATA_HOME", userFolder.c_str(), 1);
        setenv("LUMENAZEM_MACHINE_DIR", machineFolder.c_str(), 1);
    }

    std::filesystem::path root;
    std::string userFolder;
    std::string machineFolder;
};

// An open key, closed at the end of the scope.
class OpenKey {
public:
    OpenKey() = default;
    explicit OpenKey(HKEY key) : key_(key) {}
    ~OpenKey()
    {
        if (key_) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // The source is emptied so that its destructor does not close the handle a second time.
    OpenKey(OpenKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

    HKEY get() const { return key_; }
    // Hands out the slot for an open or create call to fill. It does not close a handle already
    // held, so use it on an empty OpenKey.
    HKEY* put() { return &key_; }
    // Lets an OpenKey be passed straight to the registry functions; ownership stays here, so the
    // caller must not close the handle.
    operator HKEY() const { return key_; }

private:
    HKEY key_ = nullptr;
};

inline LONG Create(HKEY root, const char16_t* path, OpenKey& key, DWORD* disposition = nullptr)
{
    return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
                           disposition);
}

inline LONG Open(HKEY root, const char16_t* path, OpenKey& key, REGSAM access = KEY_READ)
{
    return RegOpenKeyExW(root, path, 0, access, key.put());
}

// Makes root\path (asserting success) and leaves it closed.
inline void Make(HKEY root, const char16_t* path)
{
    // A failed assertion returns from this helper alone; the calling test is marked as failed but
    // runs on.
    OpenKey key;
    ASSERT_EQ(Create(root, path, key), static_cast<LONG>(ERROR_SUCCESS)) << "creating a key";
}

// Stores the text with its terminator: "hello" is written as (5 + 1) * 2 = 12 bytes. The copy is
// needed because a string_view need not end in a zero.
inline LONG SetText(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ)
{
    std::u16string stored(text);
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(stored.c_str()),
                          static_cast<DWORD>((stored.size() + 1) * sizeof(char16_t)));
}

inline LONG SetDword(HKEY key, const char16_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The value's text without its terminator; empty on any failure.
inline std::u16string QueryText(HKEY key, const char16_t* name)
{
    // Asks for the size first, then reads into a buffer of that size. A failure gives a marker
    // text, which a test can tell apart from a value that is really empty.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return u"<missing>";
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return u"<failed>";
    text.resize(size / sizeof(char16_t));
    // One terminator at most is dropped, so text stored without one keeps its last character.
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

inline std::vector<std::u16string> SubkeyNames(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        // Goes in as the buffer's capacity and comes back as the name's length, so it has to be
        // set again on each turn.
        DWORD size = 256;
        if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    return names;
}

inline std::vector<std::u16string> ValueNames(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD size = 256;
        if (RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    return names;
}

// Any failure to open counts as absent, not just a missing key.
inline bool Exists(HKEY root, const char16_t* path)
{
    OpenKey key;
    return Open(root, path, key) == ERROR_SUCCESS;
}

} // namespace lz::test
