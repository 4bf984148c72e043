// Opening, creating, enumerating and deleting keys, and the error numbers of each.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "tests/platform/registry/registry_fixture.h"

namespace lz::test {
namespace {

using KeysTest = FreshHives;
using Names = std::vector<std::u16string>;

TEST_F(KeysTest, CreateReportsNewOrExistingAndOpensWithoutRegardToCase)
{
    // Runs the same steps on both hives. The second Create differs from the first only in case, so
    // it must find the existing key and leave its spelling alone.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD disposition = 0;
        OpenKey first;
        ASSERT_EQ(Create(hive, u"Software\\Vendor\\Product", first, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        OpenKey second;
        ASSERT_EQ(Create(hive, u"SOFTWARE\\vendor\\PRODUCT", second, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

        // Two handles from two calls, one key: what is written through the first is read through
        // the second, and the value's name ignores case as well.
        ASSERT_EQ(SetText(first, u"Name", u"shared"), ERROR_SUCCESS);
        EXPECT_EQ(QueryText(second, u"name"), u"shared");

        OpenKey vendor;
        ASSERT_EQ(Open(hive, u"software\\VENDOR", vendor), ERROR_SUCCESS);
        EXPECT_EQ(SubkeyNames(vendor), Names{u"Product"}) << "the name keeps the spelling it was created with";
    }
    OpenKey crossed;
    // The loop made this path in both hives, so it proves nothing about their separation.
    // OnlyUser, made on one side, does.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Product", crossed), ERROR_SUCCESS);
    Make(HKEY_CURRENT_USER, u"Software\\OnlyUser");
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\OnlyUser")) << "the hives are separate";
}

TEST_F(KeysTest, PathsIgnoreEmptyElementsAndEmptyPathOpensTheKeyItself)
{
    // Unescaped, this is Software, two backslashes, A, B and a trailing backslash. The empty
    // elements drop out and three keys remain.
    Make(HKEY_CURRENT_USER, u"Software\\\\A\\B\\");
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\A\\B"));
    OpenKey a;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\A", a), ERROR_SUCCESS);
    OpenKey same;
    // An empty path and a null one both give a further handle to the same key, and seeing B below
    // it proves which key was opened.
    ASSERT_EQ(Open(a, u"", same), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(same), Names{u"B"});
    OpenKey viaNull;
    ASSERT_EQ(RegOpenKeyExW(a, nullptr, 0, KEY_READ, viaNull.put()), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(viaNull), Names{u"B"});
    OpenKey createdNull;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(a, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, createdNull.put(), &disposition),
              ERROR_SUCCESS);
    // Creating with no path cannot make anything new, so it reports the key as existing.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(SubkeyNames(createdNull), Names{u"B"});
}

TEST_F(KeysTest, NamesOutsideAsciiComeBackUnchanged)
{
    // Halves of a surrogate pair, neither of them valid UTF-16 alone. In the last name they stand
    // in the wrong order, low before high, so even side by side they form no character. A strict
    // conversion to UTF-8 and back would lose them.
    const std::u16string loneHigh(1, char16_t(0xD83D));
    const std::u16string loneLow(1, char16_t(0xDE00));
    const Names names{u"\u6CE8\u518C", u"face\U0001F600", u"a" + loneHigh + u"b", loneLow + loneHigh};
    OpenKey parent;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Names", parent), ERROR_SUCCESS);
    for (const auto& name : names) {
        OpenKey child;
        ASSERT_EQ(Create(parent, name.c_str(), child), ERROR_SUCCESS);
        // The same string serves as key name, value name and text, so each of the three ways into
        // storage is tried with it.
        ASSERT_EQ(SetText(parent, name.c_str(), name), ERROR_SUCCESS);
        EXPECT_EQ(QueryText(parent, name.c_str()), name);
    }
    // Takes its list by value, so the originals keep their order. Both sides are sorted because
    // only the contents matter here.
    const auto sorted = [](Names list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(sorted(SubkeyNames(parent)), sorted(names));
    EXPECT_EQ(sorted(ValueNames(parent)), sorted(names)) << "unpaired surrogates survive storage";
}

TEST_F(KeysTest, EnumerationOrderAndKeyInformation)
{
    OpenKey parent;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Order", parent), ERROR_SUCCESS);
    for (const char16_t* name : {u"beta", u"Alpha", u"GAMMA-long-name"}) Make(parent, name);
    // Keys come back sorted without regard to case, not in the order they were made. By plain
    // character codes GAMMA-long-name would stand before beta.
    EXPECT_EQ(SubkeyNames(parent), (Names{u"Alpha", u"beta", u"GAMMA-long-name"}));

    ASSERT_EQ(SetDword(parent, u"Second", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetText(parent, u"First-but-later", u"0123456789"), ERROR_SUCCESS);
    // Matches the existing Second, so it replaces the number and adds no entry. The value keeps
    // its first spelling and its place at the front.
    ASSERT_EQ(SetDword(parent, u"second", 3), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(parent), (Names{u"Second", u"First-but-later"})) << "values keep their order of creation";

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                               &maxValueName, &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    // Name lengths are in characters without the terminator: GAMMA-long-name has 15, and so does
    // First-but-later.
    EXPECT_EQ(maxSubKey, 15u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 15u);
    // Data is counted in bytes with the terminator: ten digits and a null make 11 characters, or
    // 22 bytes.
    EXPECT_EQ(maxValue, 22u);

    char16_t small[5];
    // The size means different things by direction. Going in it is the room in characters,
    // terminator included, and after ERROR_MORE_DATA it is the room needed, 6. After success it is
    // the length without the terminator, 5. The second call passes on the 6 that the first one
    // left.
    DWORD size = 5;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, small, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
        << "\"Alpha\" needs six characters with its terminator";
    EXPECT_EQ(size, 6u);
    char16_t enough[6];
    EXPECT_EQ(RegEnumKeyExW(parent, 0, enough, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::u16string(enough), u"Alpha");
}

TEST_F(KeysTest, ErrorNumbers)
{
    OpenKey key;
    // Child gives Errors exactly one subkey. The refused delete and the enumeration past the end
    // both depend on that.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Errors\\Child", key), ERROR_SUCCESS);
    OpenKey readOnly, scratch;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Errors", readOnly, KEY_READ), ERROR_SUCCESS);
    // A bare HKEY, since the cases below need the old handle value after it has been closed.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // Not null, yet not a handle that any call has returned.
    const HKEY madeUp = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1235));
    HKEY out = nullptr;
    DWORD size = 0;
    char16_t name[8];

    // The calls are wrapped in lambdas, so building the table runs none of them. The loop at the
    // end makes them one by one in this order, and they share out, size and name by reference.
    const struct {
        const char* what;
        std::function<LONG()> call;
        DWORD expected;
    } cases[] = {
        {"open a missing key", [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &out); },
         ERROR_FILE_NOT_FOUND},
        {"open below a missing key", [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, u"No\\Such", 0, KEY_READ, &out); },
         ERROR_FILE_NOT_FOUND},
        {"open without a result", [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"create with a reserved argument",
         [&] { return RegCreateKeyExW(HKEY_CURRENT_USER, u"x", 1, nullptr, 0, KEY_READ, nullptr, &out, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"closed handle", [&] { return RegOpenKeyExW(closed, u"", 0, KEY_READ, &out); }, ERROR_INVALID_HANDLE},
        {"close a closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
        {"made-up handle", [&] { return RegQueryValueExW(madeUp, u"", nullptr, nullptr, nullptr, &size); },
         ERROR_INVALID_HANDLE},
        {"null handle", [&] { return RegDeleteKeyW(nullptr, u"x"); }, ERROR_INVALID_HANDLE},
        {"close a predefined key", [&] { return RegCloseKey(HKEY_CURRENT_USER); }, ERROR_SUCCESS},
        {"delete a key with subkeys", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Errors"); },
         ERROR_ACCESS_DENIED},
        {"delete a missing key", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Nope"); },
         ERROR_FILE_NOT_FOUND},
        {"delete without a name", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, nullptr); }, ERROR_INVALID_PARAMETER},
        {"delete the hive's root", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u""); }, ERROR_ACCESS_DENIED},
        {"set a value through a read-only handle", [&] { return SetDword(readOnly, u"x", 1); }, ERROR_ACCESS_DENIED},
        {"create a key through a read-only handle", [&] { return Create(readOnly, u"New", scratch); }, ERROR_ACCESS_DENIED},
        {"enumerate past the end",
         [&] {
             // The only subkey has index 0, so index 1 is the first one past the end. Eight
             // characters would have held "Child" with its terminator, so the size is not what
             // stops the call.
             DWORD length = 8;
             return RegEnumKeyExW(readOnly, 1, name, &length, nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_NO_MORE_ITEMS},
        {"enumerate without a size",
         [&] { return RegEnumKeyExW(readOnly, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"query a missing value", [&] { return RegQueryValueExW(readOnly, u"none", nullptr, nullptr, nullptr, &size); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return RegDeleteValueW(key, u"none"); }, ERROR_FILE_NOT_FOUND},
    };
    // The text of each case goes into the message, as all of them fail on this one line.
    for (const auto& c : cases) EXPECT_EQ(c.call(), static_cast<LONG>(c.expected)) << c.what;
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Errors\\Child")) << "opening an existing key through a "
                                                                          "read-only handle still works";
}

// A handle belongs to the key it was opened on and not to the path, so it stays dead when the path
// comes back to life.
TEST_F(KeysTest, HandleOfADeletedKeyReportsTheDeletion)
{
    OpenKey stale;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Gone", stale), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(stale, u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Gone"), ERROR_SUCCESS);
    // The new key has no value v. If the old handle were resolved by its path, the query below
    // would report a missing value and not a deleted key.
    Make(HKEY_CURRENT_USER, u"Software\\Gone");

    DWORD size = 0;
    OpenKey child;
    EXPECT_EQ(RegQueryValueExW(stale, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED)
        << "a key made again under the same name is another key";
    EXPECT_EQ(SetDword(stale, u"v", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(Create(stale, u"Child", child), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyW(stale, u""), ERROR_KEY_DELETED);
    // Closing still works on a handle whose key is gone. It is done by hand to see the result, and
    // the wrapper is then emptied so that it no longer holds the closed handle.
    EXPECT_EQ(RegCloseKey(stale.get()), ERROR_SUCCESS);
    *stale.put() = nullptr;
}

TEST_F(KeysTest, DeleteKeyAndDeleteTree)
{
    OpenKey top;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Tree", top), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(top, u"kept?", 1), ERROR_SUCCESS);
    Make(top, u"A\\B\\C");
    Make(top, u"D");
    {
        // The scope ends the life of leaf before D is deleted.
        OpenKey leaf;
        ASSERT_EQ(Open(top, u"D", leaf, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(leaf, u"v", 1), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegDeleteKeyW(top, u"d"), ERROR_SUCCESS) << "a key with values but no subkeys can be deleted";
    // A still has B and C below it, which RegDeleteKeyW would refuse; the tree call removes all
    // three.
    EXPECT_EQ(RegDeleteTreeW(top, u"A"), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(top).empty());

    Make(top, u"E\\F");
    // With a null name the call empties top but does not remove it: E with F below it goes, and so
    // does the value set at the start. With a name, as for A above, the named key goes too.
    EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Tree")) << "without a subkey the key itself stays";
    EXPECT_TRUE(SubkeyNames(top).empty());
    EXPECT_TRUE(ValueNames(top).empty());
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(KeysTest, UserDataRootIsPrivate)
{
    // Creating any key in the user's hive is enough to bring its folder and database into being.
    Make(HKEY_CURRENT_USER, u"Software\\Private");
    struct stat info {};
    ASSERT_EQ(stat((userFolder + "/lumenazem").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: everything for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(stat((userFolder + "/lumenazem/registry.db").c_str(), &info), 0);
    // A stat result of -1 means there is no such file, so work on the user's hive alone did not
    // create the machine's database.
    EXPECT_EQ(stat((machineFolder + "/registry.db").c_str(), &info), -1) << "nothing was written to the machine";
}

} // namespace
} // namespace lz::test
