// Registration scripts: what registration writes, what removal leaves, and that a
// script with a mistake writes nothing.
#include "platform/com/registrar.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Lies under HKEY_CURRENT_USER and is deleted before and after each test, so nothing of the user's
// may be kept there.
constexpr const char16_t* kTestRoot = u"Software\\RegistrarTest";

// Keeps the scripts away from the real classes root. Run passes root_ along, and an HKCR block
// then writes below that key, so the reading helpers take paths relative to root_ as well.
class RegistrarTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an interrupted run may have left behind. The result is ignored because
        // normally the key does not exist.
        RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // Closed first, so that no handle of this test is open on the tree while it is deleted.
        RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot);
    }

    HRESULT Run(const std::string& script, lz::RegistrarMode mode = lz::RegistrarMode::Register)
    {
        return lz::RunRegistrationScript(script, mode, replacements_, root_);
    }

    bool Exists(const std::u16string& path) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // A null name reads the key's default value. A missing key, a missing value and a type other
    // than REG_SZ all give nullopt, so use Exists to tell whether the key itself is there.
    std::optional<std::u16string> Text(const std::u16string& path, const char16_t* name = nullptr) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
        char16_t buffer[512] = {};
        DWORD type = 0, size = sizeof(buffer);
        const LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (error != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
        return std::u16string(buffer);
    }

    std::optional<DWORD> Number(const std::u16string& path, const char16_t* name) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
        DWORD value = 0, type = 0, size = sizeof(value);
        // The buffer holds exactly four bytes, so longer data fails the query instead of being
        // cut. The type check below keeps four bytes stored under another type from passing as a
        // number.
        const LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        if (error != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
        return value;
    }

    HKEY root_ = nullptr;
    // Scripts refer to these as %MODULE% and %CLSID%. The path contains an apostrophe and lands
    // inside a quoted string, where a single one would end the string, so it has to be doubled
    // first.
    lz::RegistrarReplacements replacements_{{"MODULE", lz::DoubleApostrophes("/opt/it's/mod.so")},
                                            {"CLSID", "{0A1B2C3D-0000-0000-0000-000000002011}"}};
};

TEST_F(RegistrarTest, RegisterWritesKeysValuesAndReplacements)
{
    // A value right after a key name becomes the key's default value, while val writes a named
    // one. Inside quotes '' stands for one apostrophe and %% for one percent sign, so 'it''s
    // 100%%' is stored as "it's 100%". Quotes also allow a key name with a space, and numbers may
    // be decimal or 0x hexadecimal.
    ASSERT_EQ(Run(R"(HKCR
{
    Sample.Thing.1 = s 'Thing Class'
    {
        CLSID = s '%CLSID%'
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s 'Thing Class'
        {
            'Two Words' = s 'it''s 100%%'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
                val Count = d 42
                val Mask = d 0x8000
            }
            Programmable
        }
    }
})"),
              S_OK);
    EXPECT_EQ(Text(u"Sample.Thing.1"), u"Thing Class");
    EXPECT_EQ(Text(u"Sample.Thing.1\\CLSID"), u"{0A1B2C3D-0000-0000-0000-000000002011}");
    const std::u16string server = u"CLSID\\{0A1B2C3D-0000-0000-0000-000000002011}";
    EXPECT_EQ(Text(server), u"Thing Class");
    EXPECT_EQ(Text(server + u"\\Two Words"), u"it's 100%");
    EXPECT_EQ(Text(server + u"\\InprocServer32"), u"/opt/it's/mod.so");
    EXPECT_EQ(Text(server + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Number(server + u"\\InprocServer32", u"Count"), 42u);
    EXPECT_EQ(Number(server + u"\\InprocServer32", u"Mask"), 0x8000u);
    EXPECT_TRUE(Exists(server + u"\\Programmable"));
    EXPECT_FALSE(Text(server + u"\\Programmable")); // a key without a value
}

TEST_F(RegistrarTest, ForceRemoveClearsTheKeyBeforeWritingIt)
{
    // Both keys start with the same stale child, so ForceRemove is the only difference between
    // them in the second run.
    ASSERT_EQ(Run("HKCR { Forced { Stale = s 'old' } Merged { Stale = s 'old' } }"), S_OK);
    ASSERT_EQ(Run("HKCR { ForceRemove Forced { Fresh = s 'new' } Merged { Fresh = s 'new' } }"), S_OK);
    EXPECT_FALSE(Exists(u"Forced\\Stale"));
    EXPECT_EQ(Text(u"Forced\\Fresh"), u"new");
    EXPECT_TRUE(Exists(u"Merged\\Stale")); // a plain key is written over, not cleared
    EXPECT_TRUE(Exists(u"Merged\\Fresh"));
}

TEST_F(RegistrarTest, UnregisterRemovesWhatTheScriptCreatesButNoRemoveKeys)
{
    const std::string script = R"(HKCR
{
    Own = s 'o' { Deep { Deeper = s 'd' } }
    NoRemove Shared
    {
        val Listed = s 'v'
        Mine = s 'a' { Sub = s 'b' }
        Outer { NoRemove Kept { Inner = s 'i' } }
    }
})";
    ASSERT_EQ(Run(script), S_OK);
    // Puts a value and a subkey into the shared key that the first script does not mention. They
    // must survive, because removal follows the script's own entries and does not empty the key.
    ASSERT_EQ(Run("HKCR { Shared { val Foreign = s 'f' Other = s 'x' } }"), S_OK);

    ASSERT_EQ(Run(script, lz::RegistrarMode::Unregister), S_OK);
    EXPECT_FALSE(Exists(u"Own"));
    EXPECT_TRUE(Exists(u"Shared"));
    EXPECT_FALSE(Exists(u"Shared\\Mine"));
    // Text also gives nullopt for a missing key, but Shared was found above, so here it means that
    // the value is gone.
    EXPECT_FALSE(Text(u"Shared", u"Listed"));
    EXPECT_EQ(Text(u"Shared", u"Foreign"), u"f"); // not the script's: stays
    EXPECT_TRUE(Exists(u"Shared\\Other"));
    // A plain key above a NoRemove key stays while the kept key is below it.
    EXPECT_TRUE(Exists(u"Shared\\Outer\\Kept"));
    // NoRemove protects the key it precedes, not the keys the script creates below it.
    EXPECT_FALSE(Exists(u"Shared\\Outer\\Kept\\Inner"));

    // Removing again finds nothing to remove and still succeeds.
    EXPECT_EQ(Run(script, lz::RegistrarMode::Unregister), S_OK);
}

TEST_F(RegistrarTest, DeleteRemovesAtRegistrationOnly)
{
    ASSERT_EQ(Run("HKCR { Old { Child } Keep }"), S_OK);
    // Gone was never created, so Delete must accept a key that is not there.
    ASSERT_EQ(Run("HKCR { Delete Old NoRemove Keep { Delete Gone } }"), S_OK);
    EXPECT_FALSE(Exists(u"Old"));
    // Creates the key again, so that the unregistering run has something it could wrongly delete.
    ASSERT_EQ(Run("HKCR { Old }"), S_OK);
    ASSERT_EQ(Run("HKCR { Delete Old }", lz::RegistrarMode::Unregister), S_OK);
    EXPECT_TRUE(Exists(u"Old"));
}

TEST_F(RegistrarTest, ScriptWithAMistakeWritesNothing)
{
    // Each script puts a correct Written key ahead of its mistake, so a runner that wrote while it
    // parsed would leave that key behind. The whole script has to be checked before the first
    // write. The number 0x100000000 is 2^32, one more than a DWORD can hold.
    const char* broken[] = {
        "HKCR { Written = s 'x' Missing = s 'close' ",       // no closing brace
        "HKCR { Written = s 'x' Open = s 'unterminated }",   // quote never closed
        "HKCR { Written = s 'x' Typed = q 'x' }",            // unknown value type
        "HKCR { Written = s 'x' Number = d 12ab }",          // not a number
        "HKCR { Written = s 'x' Number = d 0x100000000 }",   // does not fit 32 bits
        "HKCR { Written = s 'x' Number = d -1 }",
        "HKCR { Written = s 'x' Value { val Named s 'x' } }", // val without '='
        "HKCR { Written = s 'x' = s 'y' }",                  // value without a key
        "HKCR { Written = s 'x' Module = s '%NOPE%' }",      // unknown replacement
        "HKCR { Written = s 'x' Module = s '%MODULE' }",     // unmatched %
        "HKCR { Written = s 'x' } HKXX { Other }",           // unknown root
        "HKCR { Written = s 'x' } }",
        "HKCR { Written = s 'x' NoRemove }",
        "HKCR { Written = s 'x' '' = s 'empty name' }",
    };
    for (const char* script : broken) {
        EXPECT_EQ(Run(script), E_FAIL) << script;
        EXPECT_FALSE(Exists(u"Written")) << script;
    }
    EXPECT_EQ(Run(""), S_OK); // an empty script is a script with nothing in it
}

TEST(RegistrarHiveTest, TopLevelBlocksNameTheirHive)
{
    // No root is passed in this test, so HKCR and HKCU mean the real hives and the unregistering
    // half is also the cleanup. NoRemove before Software is essential: a plain key there would
    // make removal aim at the user's own Software key.
    const std::string script = "HKCR { LzRegistrarProbe = s 'classes' } HKCU { NoRemove Software { LzRegistrarProbe } }";
    ASSERT_EQ(lz::RunRegistrationScript(script, lz::RegistrarMode::Register, {}), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"LzRegistrarProbe", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\LzRegistrarProbe", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(lz::RunRegistrationScript(script, lz::RegistrarMode::Unregister, {}), S_OK);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"LzRegistrarProbe", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\LzRegistrarProbe", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // The key marked NoRemove has to outlast the removal of the probe key inside it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace
