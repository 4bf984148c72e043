// Providers: enumeration, defaults, acquiring, creating and deleting containers.
#include "tests/support/keys_fixture.h"

#include "platform/base/bstr.h"

#include <pwd.h>
#include <unistd.h>

using namespace lz::test;

namespace {

// These tests drive the CryptoAPI provider calls and check results, sizes and last errors
// together. Variable-length answers are read in two calls, one for the size and one for the data,
// and the two text helpers wrap that pattern and strip the terminator. Container tests work on
// fresh or process-specific names, except the one for the default container, and pass handles
// between creating, opening and deleting to show what one handle sees of another's work.
// GetLastError is read straight after the failing call, before another call can replace it.
std::u16string EnumeratedName(DWORD index, DWORD& type)
{
    DWORD size = 0;
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) return {};
    // The size is in bytes and counts the terminator: 86 bytes make 43 code units, and the final
    // resize leaves a name of 42.
    std::u16string name(size / sizeof(char16_t), u'\0');
    if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size)) return {};
    name.resize(size / sizeof(char16_t) - 1);
    return name;
}

// Reads a text parameter in two calls. A failure gives a visible marker instead of an empty
// string, so a comparison that fails shows that the call itself was refused.
std::string ProvParamText(HCRYPTPROV provider, DWORD param, DWORD flags = 0)
{
    DWORD size = 0;
    if (!CryptGetProvParam(provider, param, nullptr, &size, flags)) return "<failed>";
    std::string text(size, '\0');
    if (!CryptGetProvParam(provider, param, reinterpret_cast<BYTE*>(text.data()), &size, flags)) return "<failed>";
    // The returned size must include the terminator, which is checked here before the resize cuts
    // it off.
    EXPECT_EQ(text.back(), '\0') << "terminator counted";
    text.resize(size - 1);
    return text;
}

TEST(ProviderEnumeration, ListsEveryNameInAStableOrderInBothCharacterSets)
{
    // The position in this list is the index passed to the enumeration, so the order is part of
    // what is tested. The LZ names appear twice because each is listed once per provider type.
    const std::vector<std::pair<DWORD, std::u16string>> expected = {
        {PROV_RSA_FULL, MS_DEF_PROV_W},    {PROV_RSA_FULL, MS_ENHANCED_PROV_W}, {PROV_RSA_AES, MS_ENH_RSA_AES_PROV_W},
        {PROV_RSA_FULL, MS_STRONG_PROV_W}, {PROV_RSA_FULL, LZ_SOFTWARE_PROV_W}, {PROV_RSA_AES, LZ_SOFTWARE_PROV_W},
        {PROV_RSA_FULL, LZ_TOKEN_PROV_W},  {PROV_RSA_AES, LZ_TOKEN_PROV_W},
    };
    for (DWORD index = 0; index < expected.size(); ++index) {
        DWORD type = 0;
        EXPECT_EQ(EnumeratedName(index, type), expected[index].second) << index;
        EXPECT_EQ(type, expected[index].first) << index;

        DWORD size = 0;
        DWORD narrowType = 0;
        ASSERT_TRUE(CryptEnumProvidersA(index, nullptr, 0, &narrowType, nullptr, &size));
        std::string narrow(size, '\0');
        ASSERT_TRUE(CryptEnumProvidersA(index, nullptr, 0, &narrowType, narrow.data(), &size));
        // The narrow string still holds the counted terminator; c_str() makes the comparison stop
        // there.
        EXPECT_EQ(narrow.c_str(), lz::Utf16ToUtf8(expected[index].second)) << index;
        EXPECT_EQ(narrowType, expected[index].first);
    }
    DWORD type = 0;
    DWORD size = 0;
    // With eight entries the valid indexes are 0 to 7, so index 8 is the first to report the end.
    EXPECT_FALSE(CryptEnumProvidersW(static_cast<DWORD>(expected.size()), nullptr, 0, &type, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST(ProviderEnumeration, ASmallBufferGetsTheSizeAndMoreData)
{
    DWORD type = 0;
    // Four bytes is exactly the room in small, two code units. The call must fail and replace the
    // 4 with the bytes needed: 42 characters and a terminator, times two, is 86.
    DWORD size = 4;
    char16_t small[2];
    EXPECT_FALSE(CryptEnumProvidersW(0, nullptr, 0, &type, small, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, (std::u16string(MS_DEF_PROV_W).size() + 1) * sizeof(char16_t));
    // The reserved pointer must be null and the flags zero; each of the two calls breaks one of
    // these rules.
    DWORD reserved = 0;
    EXPECT_FALSE(CryptEnumProvidersW(0, &reserved, 0, &type, nullptr, &size));
    EXPECT_FALSE(CryptEnumProvidersW(0, nullptr, 1, &type, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

TEST(DefaultProvider, IsStrongForFullRsaAndAesForRsaAes)
{
    char name[128];
    DWORD size = sizeof name;
    ASSERT_TRUE(CryptGetDefaultProviderA(PROV_RSA_FULL, nullptr, CRYPT_USER_DEFAULT, name, &size));
    EXPECT_STREQ(name, "Microsoft Strong Cryptographic Provider");
    // The size goes in as the capacity and comes out as the length, so it is set again before each
    // call; otherwise the next name would have only the previous name's room.
    size = sizeof name;
    ASSERT_TRUE(CryptGetDefaultProviderA(PROV_RSA_AES, nullptr, CRYPT_MACHINE_DEFAULT, name, &size));
    EXPECT_STREQ(name, "Microsoft Enhanced RSA and AES Cryptographic Provider");
    size = sizeof name;
    EXPECT_FALSE(CryptGetDefaultProviderA(13, nullptr, CRYPT_USER_DEFAULT, name, &size));
    EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
}

// One call that must be refused. A null container is passed on as null, while "~" is replaced by a
// new name, so the rows do not disturb one another.
struct AcquireCase {
    const char* what;
    const char16_t* container; // "~" for a fresh name
    const char16_t* provider;
    DWORD type;
    DWORD flags;
    DWORD error;
};

TEST(AcquireContext, RefusesWithThePlatformsErrors)
{
    // The rows for a wrong provider or type ask for CRYPT_NEWKEYSET, so that the missing container
    // cannot be the reason for the refusal.
    const AcquireCase cases[] = {
        {"missing container", u"~", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
        {"deleting a missing container", u"~", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET, NTE_BAD_KEYSET},
        {"unknown provider", u"~", u"No Such Provider", PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_KEYSET_NOT_DEF},
        {"name of another type", u"~", MS_ENH_RSA_AES_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_KEYSET_NOT_DEF},
        {"type 0", u"~", nullptr, 0, CRYPT_NEWKEYSET, NTE_BAD_PROV_TYPE},
        {"no provider of the type", u"~", nullptr, 13, CRYPT_NEWKEYSET, NTE_PROV_TYPE_NOT_DEF},
        {"unknown flag", u"~", nullptr, PROV_RSA_FULL, 0x1000, NTE_BAD_FLAGS},
        {"new and delete", u"~", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        {"verify context with a name", u"~", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_BAD_FLAGS},
        {"verify context and new", nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET,
         NTE_BAD_FLAGS},
    };
    for (const AcquireCase& c : cases) {
        const std::u16string fresh = FreshContainerName("refused");
        // The null test comes first because a string cannot be constructed from a null pointer.
        const char16_t* container = c.container && std::u16string(c.container) == u"~" ? fresh.c_str() : c.container;
        // Starting from a nonzero value shows that a refused call itself clears the handle.
        HCRYPTPROV provider = 12345;
        EXPECT_FALSE(CryptAcquireContextW(&provider, container, c.provider, c.type, c.flags)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(provider, 0u) << c.what;
    }
}

TEST(AcquireContext, CreatesOpensAndDeletesAContainerUnderAnyOfTheNames)
{
    const std::u16string name = FreshContainerName("life");
    lz::ProviderPtr created;
    ASSERT_TRUE(CryptAcquireContextW(created.put(), name.c_str(), MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(ProvParamText(created.get(), PP_NAME), "Microsoft Base Cryptographic Provider v1.0");
    EXPECT_EQ(lz::Utf8ToUtf16(ProvParamText(created.get(), PP_CONTAINER)), name);
    // The unique name is a separate value of 64 characters, whatever the length of the container
    // name.
    EXPECT_EQ(ProvParamText(created.get(), PP_UNIQUE_CONTAINER).size(), 64u);

    HCRYPTPROV again = 0;
    EXPECT_FALSE(CryptAcquireContextW(&again, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);

    // Containers belong to the user, not to a provider; provider names fold case.
    lz::ProviderPtr other;
    // The container was created through the base provider with PROV_RSA_FULL; opening it here with
    // another provider and another type shows that neither is tied to it. PP_NAME then gives the
    // provider's own spelling, not the caller's.
    EXPECT_TRUE(CryptAcquireContextW(other.put(), name.c_str(), u"lumenazem software PROVIDER", PROV_RSA_AES, 0));
    EXPECT_EQ(ProvParamText(other.get(), PP_NAME), "LumenaZem Software Provider");
    DWORD type = 0;
    DWORD size = sizeof type;
    ASSERT_TRUE(CryptGetProvParam(other.get(), PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
    EXPECT_EQ(type, PROV_RSA_AES);

    // Deleting returns no handle to release: the call succeeds and writes 0 over the 99.
    HCRYPTPROV deleted = 99;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(deleted, 0u);
    EXPECT_FALSE(CryptAcquireContextW(&again, name.c_str(), nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    // A handle opened before the deletion finds the container gone.
    lz::KeyPtr key;
    EXPECT_FALSE(CryptGenKey(created.get(), AT_SIGNATURE, 512u << 16, key.put()));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(AcquireContext, ReleasingCountsReferencesAndRefusesUnknownHandles)
{
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    // The count goes from 1 to 2, and the first release brings it back to 1, so the handle must
    // still answer.
    ASSERT_TRUE(CryptContextAddRef(provider.get(), nullptr, 0));
    EXPECT_TRUE(CryptReleaseContext(provider.get(), 0));
    EXPECT_EQ(ProvParamText(provider.get(), PP_NAME), "Microsoft Strong Cryptographic Provider");
    // The wrapper gives up the handle here, so that its destructor does not release it once more
    // after the last reference is gone.
    EXPECT_TRUE(CryptReleaseContext(provider.release(), 0));
    EXPECT_FALSE(CryptReleaseContext(0x1234, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST(AcquireContext, TheDefaultContainerIsNamedAfterTheUser)
{
    lz::ProviderPtr provider;
    HCRYPTPROV existing = 0;
    // The default container outlives the test and may exist from an earlier run, so it is opened
    // first and created only when that fails. Either way the wrapper ends up owning the handle.
    if (!CryptAcquireContextW(&existing, nullptr, nullptr, PROV_RSA_FULL, 0))
        ASSERT_TRUE(CryptAcquireContextW(provider.put(), u"", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    else
        provider.reset(existing);
    // The expected name is that of the effective user, looked up in the password database.
    EXPECT_EQ(ProvParamText(provider.get(), PP_CONTAINER), getpwuid(geteuid())->pw_name);
    DWORD size = 0;
    EXPECT_FALSE(CryptGetProvParam(provider.get(), 999, nullptr, &size, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
}

TEST(AcquireContext, NarrowNamesPassThroughTheAnsiCodePage)
{
    // "密钥" in GBK, the default ANSI code page.
    const std::string gbk = "\xC3\xDC\xD4\xBF-" + std::to_string(getpid());
    // The process id in the name keeps runs apart. The narrow name is converted on the way in and
    // must come back as the same GBK bytes.
    lz::ProviderPtr narrow;
    ASSERT_TRUE(CryptAcquireContextA(narrow.put(), gbk.c_str(), "Microsoft Strong Cryptographic Provider",
                                     PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(ProvParamText(narrow.get(), PP_CONTAINER), gbk);
    // The same name in UTF-16: two code units stand for the four GBK bytes. Opening it without
    // CRYPT_NEWKEYSET succeeds only if the narrow call created the container under this name.
    const std::u16string wide = u"\u5BC6\u94A5-" + lz::Utf8ToUtf16(std::to_string(getpid()));
    lz::ProviderPtr widened;
    EXPECT_TRUE(CryptAcquireContextW(widened.put(), wide.c_str(), nullptr, PROV_RSA_FULL, 0));
}

TEST(AcquireContext, EnumeratesContainersAndKeepsMachineAndUserApart)
{
    const std::u16string user = FreshContainerName("enum-user");
    const std::u16string machine = FreshContainerName("enum-machine");
    lz::ProviderPtr userContainer;
    lz::ProviderPtr machineContainer;
    ASSERT_TRUE(CryptAcquireContextW(userContainer.put(), user.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    ASSERT_TRUE(CryptAcquireContextW(machineContainer.put(), machine.c_str(), nullptr, PROV_RSA_FULL,
                                     CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET));
    HCRYPTPROV probe = 0;
    // Without CRYPT_MACHINE_KEYSET the lookup covers the user's containers, so the machine
    // container just created is not found.
    EXPECT_FALSE(CryptAcquireContextW(&probe, machine.c_str(), nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);

    auto enumerate = [](HCRYPTPROV provider) {
        std::vector<std::string> names;
        // CRYPT_FIRST starts the enumeration and 0 continues it, so the flag is used for the first
        // call only. The position is kept behind the provider handle, not here.
        for (DWORD flags = CRYPT_FIRST;; flags = 0) {
            char name[256];
            // Set inside the loop because each call overwrites it with the length of the name it
            // returned.
            DWORD size = sizeof name;
            if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) {
                EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
                break;
            }
            names.push_back(name);
        }
        return names;
    };
    const std::vector<std::string> userNames = enumerate(userContainer.get());
    EXPECT_TRUE(std::is_sorted(userNames.begin(), userNames.end()));
    // The user may have other containers, so the test looks for its own names instead of comparing
    // the whole list.
    EXPECT_NE(std::find(userNames.begin(), userNames.end(), lz::Utf16ToUtf8(user)), userNames.end());
    EXPECT_EQ(std::find(userNames.begin(), userNames.end(), lz::Utf16ToUtf8(machine)), userNames.end());
    const std::vector<std::string> machineNames = enumerate(machineContainer.get());
    EXPECT_NE(std::find(machineNames.begin(), machineNames.end(), lz::Utf16ToUtf8(machine)), machineNames.end());
}

} // namespace

namespace {

// A failure's last error survives the handles released on the way out of the call.
TEST(OwningHandles, ReleasingKeepsTheLastError)
{
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    {
        // The hash is destroyed at the end of this scope, between setting the error and reading
        // it, which is the moment under test.
        lz::HashPtr hash;
        ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, hash.put()));
        SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    // Also when the release itself fails.
    {
        // This handle was never created, so destroying it fails, and that failure must not replace
        // the error set below.
        lz::HashPtr stale(static_cast<HCRYPTHASH>(0xDEAD));
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
