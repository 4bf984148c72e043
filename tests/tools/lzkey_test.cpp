// lzkey as a user runs it: providers, containers with their key pairs, deletion.
#include "tests/support/keys_fixture.h"

#include "platform/base/bstr.h"

using namespace lz::test;

namespace {

CommandResult Lzkey(const std::string& arguments)
{
    return RunCommand(std::string(LZKEY_PATH) + " " + arguments);
}

TEST(Lzkey, ListsProvidersOfAType)
{
    const CommandResult all = Lzkey("providers");
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.output.find(" 1  Microsoft Strong Cryptographic Provider"), std::string::npos) << all.output;
    const CommandResult aes = Lzkey("providers 24");
    EXPECT_EQ(aes.output,
              "24  Microsoft Enhanced RSA and AES Cryptographic Provider\n24  LumenaZem Software Provider\n"
              "24  LumenaZem Token Provider\n");
    EXPECT_EQ(Lzkey("providers many").status, 2);
}

TEST(Lzkey, ShowsContainersWithTheirKeyPairsAndDeletesOne)
{
    const std::u16string name = FreshContainerName("lzkey");
    const std::string narrow = lz::Utf16ToUtf8(name);
    {
        lz::ProviderPtr provider = NewContainerWithKey(name, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE);
        ASSERT_TRUE(CryptGenKey(provider.get(), AT_SIGNATURE, 512u << 16, nullptr));
    }
    const CommandResult listed = Lzkey("containers");
    EXPECT_EQ(listed.status, 0);
    const std::size_t at = listed.output.find(narrow + "\n");
    ASSERT_NE(at, std::string::npos) << listed.output;
    const std::string entry =
        listed.output.substr(at, listed.output.find("\n", listed.output.find("signature", at)) - at);
    EXPECT_NE(entry.find("exchange  RSA 1024 bits, exportable"), std::string::npos) << entry;
    EXPECT_NE(entry.find("signature RSA 512 bits, not exportable"), std::string::npos) << entry;

    EXPECT_EQ(Lzkey("delete '" + narrow + "'").status, 0);
    EXPECT_EQ(Lzkey("containers").output.find(narrow + "\n"), std::string::npos);
    const CommandResult again = Lzkey("delete '" + narrow + "'");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("no such key container (0x80090016)"), std::string::npos) << again.output;
}

} // namespace
