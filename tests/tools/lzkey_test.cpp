// lzkey as a user runs it: providers, containers with their key pairs, deletion.
#include "tests/support/keys_fixture.h"

#include "platform/base/bstr.h"
#include "platform/registry/registry.h"

using namespace lz::test;

namespace {

// Runs in a shell without quoting anything, so the tests put container names in quotes themselves.
CommandResult Lzkey(const std::string& arguments)
{
    return RunCommand(std::string(LZKEY_PATH) + " " + arguments);
}

TEST(Lzkey, ListsProvidersOfAType)
{
    const CommandResult all = Lzkey("providers");
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.output.find(" 1  Microsoft Strong Cryptographic Provider"), std::string::npos) << all.output;
    // Compared whole, so the order counts and a provider of another type, or a further one of type
    // 24, would fail the test. The list of type 1 above is only searched for one line.
    const CommandResult aes = Lzkey("providers 24");
    EXPECT_EQ(aes.output,
              "24  Microsoft Enhanced RSA and AES Cryptographic Provider\n24  LumenaZem Software Provider\n"
              "24  LumenaZem Token Provider\n");
    // A type that is not a number is a usage error, not an empty list.
    EXPECT_EQ(Lzkey("providers many").status, 2);
}

TEST(Lzkey, ShowsContainersWithTheirKeyPairsAndDeletesOne)
{
    const std::u16string name = FreshContainerName("lzkey");
    // The API takes the name in UTF-16, while the command line and the tool's output use UTF-8.
    const std::string narrow = lz::Utf16ToUtf8(name);
    {
        // The upper 16 bits of the flags are the key length in bits, so this is 1024 shifted up
        // plus the exportable flag. The signature pair on the next line leaves that flag out and
        // must be listed as not exportable. The block ends before lzkey runs, which releases the
        // provider.
        lz::ProviderPtr provider = NewContainerWithKey(name, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE);
        ASSERT_TRUE(CryptGenKey(provider.get(), AT_SIGNATURE, 512u << 16, nullptr));
    }
    const CommandResult listed = Lzkey("containers");
    EXPECT_EQ(listed.status, 0);
    // The line break after the name makes sure that it ends there, so a longer name that begins
    // the same way does not match.
    const std::size_t at = listed.output.find(narrow + "\n");
    ASSERT_NE(at, std::string::npos) << listed.output;
    // Cuts out this container's entry, from its name to the end of the first line after it that
    // mentions signature. Searching the whole listing could find the key lines of another
    // container.
    const std::string entry =
        listed.output.substr(at, listed.output.find("\n", listed.output.find("signature", at)) - at);
    EXPECT_NE(entry.find("exchange  RSA 1024 bits, exportable"), std::string::npos) << entry;
    EXPECT_NE(entry.find("signature RSA 512 bits, not exportable"), std::string::npos) << entry;

    EXPECT_EQ(Lzkey("delete '" + narrow + "'").status, 0);
    EXPECT_EQ(Lzkey("containers").output.find(narrow + "\n"), std::string::npos);
    // Deleting a second time shows that the first deletion took effect and that a missing
    // container is reported with its error code.
    const CommandResult again = Lzkey("delete '" + narrow + "'");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("no such key container: NTE_BAD_KEYSET (0x80090016)"), std::string::npos) << again.output;
}

TEST(Lzkey, ListsAnImportedEllipticCurvePairAsOne)
{
    const std::string base = ScratchPath("ec-import");
    // The steps are joined with &&, so the one status covers the key, the PKCS#12 file and the
    // password file.
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout '" + base +
                         ".key' -subj /CN=curve -days 30 -out '" + base + ".pem' && openssl pkcs12 -export -inkey '" +
                         base + ".key' -in '" + base + ".pem' -passout pass:secret -out '" + base +
                         ".p12' && echo secret > '" + base + ".pw'")
                  .status,
              0);
    const CommandResult imported =
        RunCommand(std::string(LZCERT_PATH) + " import --password-file '" + base + ".pw' '" + base + ".p12'");
    ASSERT_EQ(imported.status, 0) << imported.output;
    const CommandResult listed = Lzkey("containers");
    // The test does not choose the name of the imported container, so it looks for the key line
    // anywhere in the listing.
    EXPECT_NE(listed.output.find("exchange  EC 384 bits, exportable"), std::string::npos) << listed.output;
}

TEST(Lzkey, AsksBeforeDeletingAContainerThatCertificatesLinkTo)
{
    const std::u16string name = FreshContainerName("linked");
    const std::string narrow = lz::Utf16ToUtf8(name);
    // The returned provider is dropped at once; the container itself stays until it is deleted.
    NewContainerWithKey(name, AT_KEYEXCHANGE, 512u << 16);
    const std::string pem = ScratchPath("linked.pem");
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null "
                         "-subj /CN=linked -days 30 -out '" + pem + "'")
                  .status,
              0);
    const std::string lzcert = LZCERT_PATH;
    ASSERT_EQ(RunCommand(lzcert + " add LINKS '" + pem + "'").status, 0);
    const std::string sha1 =
        RunCommand("openssl x509 -in '" + pem + "' -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :").output.substr(0, 40);
    // --force is needed because the certificate has an elliptic curve key and the container an RSA
    // pair. Without it lzcert would refuse the link.
    ASSERT_EQ(RunCommand(lzcert + " link --force LINKS " + sha1 + " 'LumenaZem Software Provider' '" + narrow + "'").status,
              0);

    // An empty line, a no and an unknown word must all keep the container, so that only a clear
    // yes deletes. Each time the linked certificate is named before the refusal.
    for (const char* answer : {"", "n", "whatever"}) {
        const CommandResult kept =
            RunCommand("printf '%s\\n' '" + std::string(answer) + "' | " + LZKEY_PATH + " delete '" + narrow + "'");
        EXPECT_EQ(kept.status, 1) << answer << ": " << kept.output;
        EXPECT_NE(kept.output.find("LINKS  CN=linked"), std::string::npos) << kept.output;
        EXPECT_NE(kept.output.find("was not deleted (--yes deletes without asking)"), std::string::npos);
    }
    EXPECT_NE(Lzkey("containers").output.find(narrow + "\n"), std::string::npos);
    // The container is still there after the three refusals, so the certificate must not report it
    // as missing.
    EXPECT_EQ(RunCommand(lzcert + " show LINKS " + sha1).output.find("container missing"), std::string::npos);

    // The same command with y deletes, so the link is a reason to ask and not a bar.
    const CommandResult deleted = RunCommand("echo y | " + std::string(LZKEY_PATH) + " delete '" + narrow + "'");
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    EXPECT_EQ(Lzkey("containers").output.find(narrow + "\n"), std::string::npos);
    // The certificate now names a container that is gone, and says so.
    EXPECT_NE(RunCommand(lzcert + " show LINKS " + sha1).output.find(", container missing"), std::string::npos);
    EXPECT_NE(RunCommand(lzcert + " list --format=json LINKS").output.find("\"containerMissing\": true"),
              std::string::npos);

    // The certificate still names this container, so making it again under the same name restores
    // the link. With --yes the deletion must work even though standard input has no answer to
    // give.
    NewContainerWithKey(name, AT_KEYEXCHANGE, 512u << 16);
    EXPECT_EQ(Lzkey("delete --yes '" + narrow + "' </dev/null").status, 0);
}

// Last: deleting the unused containers takes those other tests left too.
TEST(Lzkey, MarksUnusedContainersAndDeletesThemAfterAsking)
{
    // One container for each state: nothing refers to the first, a registry record names the
    // second, and a certificate links to the third. Only the first may be marked and deleted.
    const std::string unused = lz::Utf16ToUtf8(FreshContainerName("unused"));
    const std::string awaited = lz::Utf16ToUtf8(FreshContainerName("awaited"));
    const std::string linked = lz::Utf16ToUtf8(FreshContainerName("used"));
    for (const std::string& name : {unused, awaited, linked})
        NewContainerWithKey(lz::Utf8ToUtf16(name), AT_KEYEXCHANGE, 512u << 16);
    // An enrollment's key pair awaits its certificate: in use, though nothing links to it.
    HKEY record = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillmere\\CertEnroll\\0123456789abcdef", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &record, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(record, "ContainerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(awaited.data()),
                             static_cast<DWORD>(awaited.size())),
              ERROR_SUCCESS);
    // Closed before lzkey runs, as the record is only there for that process to read.
    RegCloseKey(record);
    const std::string pem = ScratchPath("used.pem");
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null "
                         "-subj /CN=used -days 30 -out '" + pem + "'")
                  .status,
              0);
    const std::string lzcert = LZCERT_PATH;
    ASSERT_EQ(RunCommand(lzcert + " add USED '" + pem + "'").status, 0);
    const std::string sha1 =
        RunCommand("openssl x509 -in '" + pem + "' -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :").output.substr(0, 40);
    // Forced again because the certificate's key is not the one in the container; for the mark
    // only the link counts.
    ASSERT_EQ(RunCommand(lzcert + " link --force USED " + sha1 + " 'LumenaZem Software Provider' '" + linked + "'").status,
              0);

    // An entry is the name, its unique name, then the mark when it has one.
    const std::string listed = Lzkey("containers").output;
    // Finds the name followed by its unique name line, skips to the line after that and compares
    // its first 14 characters, the length of the mark. It also returns false when the container is
    // not listed at all, so a false result alone does not prove that an entry is there.
    auto marked = [&listed](const std::string& name) {
        const std::size_t at = listed.find(name + "\n    Unique name: ");
        if (at == std::string::npos) return false;
        const std::size_t third = listed.find('\n', at + name.size() + 1) + 1;
        return listed.compare(third, 14, "    Unused: no") == 0;
    };
    // Makes sure that the container is listed, so a failure of the next check means a missing mark
    // and not a missing entry.
    ASSERT_NE(listed.find(unused + "\n"), std::string::npos) << listed;
    EXPECT_TRUE(marked(unused)) << listed;
    EXPECT_FALSE(marked(awaited)) << listed;
    EXPECT_FALSE(marked(linked)) << listed;

    const CommandResult refused = RunCommand("echo n | " + std::string(LZKEY_PATH) + " delete --unused");
    EXPECT_EQ(refused.status, 1) << refused.output;
    // The question must show what would be deleted, each name indented by four spaces on a line of
    // its own.
    EXPECT_NE(refused.output.find("    " + unused + "\n"), std::string::npos) << refused.output;
    EXPECT_NE(Lzkey("containers").output.find(unused + "\n"), std::string::npos);

    const CommandResult deleted = RunCommand("echo y | " + std::string(LZKEY_PATH) + " delete --unused");
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    const std::string after = Lzkey("containers").output;
    EXPECT_EQ(after.find(unused + "\n"), std::string::npos) << after;
    // The two containers in use must survive. This also shows that they were listed above, which
    // the two false results there leave open.
    EXPECT_NE(after.find(awaited + "\n"), std::string::npos) << after;
    EXPECT_NE(after.find(linked + "\n"), std::string::npos) << after;
    // --unused chooses the containers itself, so a name beside it is a usage error.
    EXPECT_EQ(Lzkey("delete --unused one").status, 2);
}

} // namespace
