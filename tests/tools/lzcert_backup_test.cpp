// lzcert backup and restore: a profile's registry, stores and keys come back whole,
// a backup runs while another process writes, and a restore that would lose keys or
// read something else is refused.
#include "tests/support/keys_fixture.h"

#include "platform/base/bstr.h"
#include "platform/registry/registry.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace lz::test;

namespace {

// The arguments reach the shell as they are, so callers quote paths themselves.
CommandResult Lzcert(const std::string& arguments) { return RunCommand(std::string(LZCERT_PATH) + " " + arguments); }

// Works for text without a single quote, which would end the quoting.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A self-signed certificate made by openssl and added to MY; its SHA-1.
std::string AddedCertificate(const std::string& name)
{
    const std::string pem = ScratchPath(name + ".pem");
    // The private key is thrown away, as the store only needs the certificate.
    const CommandResult made = RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                          "-keyout /dev/null -subj /CN=" + name + " -days 30 -out " + Quoted(pem));
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(Lzcert("add MY " + Quoted(pem)).status, 0);
    // Turns openssl's "...Fingerprint=AB:CD:..." into "abcd...": the part after "=", without
    // colons, in lower case. Taking 40 characters, two for each of the 20 hash bytes, drops the
    // line end; a failed command gives a shorter text, which the caller's size check catches.
    const CommandResult sha1 = RunCommand("openssl x509 -in " + Quoted(pem) + " -noout -fingerprint -sha1 | "
                                          "cut -d= -f2 | tr -d : | tr A-F a-f");
    return sha1.output.substr(0, 40);
}

// Flags of 0 open an existing container and never create one, so asking does not change the
// answer.
bool ContainerOpens(const std::u16string& name)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, name.c_str(), nullptr, PROV_RSA_FULL, 0)) return false;
    CryptReleaseContext(provider, 0);
    return true;
}

// The public key stands for the pair: equal DER before and after a restore shows that the same key
// came back, not just a container of that name. Empty when the container does not open.
std::string SignatureKeyDer(const std::u16string& name)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, name.c_str(), nullptr, PROV_RSA_FULL, 0)) return {};
    const Bytes der = ExportedPublicKeyDer(provider, AT_SIGNATURE);
    CryptReleaseContext(provider, 0);
    return std::string(der.begin(), der.end());
}

TEST(LzcertBackup, RestoresRegistryStoresAndKeysTakenWhileAnotherProcessWrites)
{
    const std::u16string container = FreshContainerName("backup");
    NewContainerWithKey(container, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE);
    const std::string key = SignatureKeyDer(container);
    // Without this, two failed reads would later compare as equal.
    ASSERT_FALSE(key.empty());
    const std::string sha1 = AddedCertificate("kept");
    ASSERT_EQ(sha1.size(), 40u);
    const std::string lzreg = LZREG_PATH;
    ASSERT_EQ(RunCommand(lzreg + " add 'HKCU\\Software\\Kept' /v v /d before /f").status, 0);

    // Another process writes the hive all the time the backup runs.
    const std::string stop = ScratchPath("stop");
    const std::string stopped = ScratchPath("stopped");
    // The loop ends when the stop file appears or after 400 rounds, so the writer does not run on
    // forever if the test breaks off. Its last act is to create the stopped file.
    const std::string writer = "sh -c 'i=0; while [ ! -e " + Quoted(stop) + " ] && [ $i -lt 400 ]; do " + lzreg +
                               " add \"HKCU\\Software\\Busy\" /v n /t REG_DWORD /d $i /f >/dev/null; i=$((i+1)); "
                               "done; touch " + Quoted(stopped) + "' >/dev/null 2>&1 & ";
    const std::string backup = ScratchPath("profile.backup");
    // The short sleep lets the writer get going before the backup starts.
    const CommandResult taken = RunCommand(writer + "sleep 0.2; " + LZCERT_PATH + " backup " + Quoted(backup));
    WriteFile(stop, Bytes{});
    // Waits up to 500 times 10 ms, about 5 seconds, for the writer to finish, so that its writes
    // do not mix with the changes and the restore below.
    for (int i = 0; i < 500 && !std::filesystem::exists(stopped); ++i) usleep(10000);
    ASSERT_EQ(taken.status, 0) << taken.output;
    struct stat status {};
    ASSERT_EQ(stat(backup.c_str(), &status), 0);
    // The mask drops the file type bits; the backup holds keys, so only its owner may read or
    // write it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Everything changes or goes after the backup.
    DeleteContainer(container);
    // The container must really be gone, or the comparison after the restore would prove nothing.
    ASSERT_FALSE(ContainerOpens(container));
    ASSERT_EQ(Lzcert("delete MY " + sha1).status, 0);
    ASSERT_EQ(RunCommand(lzreg + " add 'HKCU\\Software\\Kept' /v v /d after /f").status, 0);

    const CommandResult restored = Lzcert("restore " + Quoted(backup));
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(SignatureKeyDer(container), key);
    EXPECT_EQ(Lzcert("show MY " + sha1).status, 0);
    EXPECT_NE(RunCommand(lzreg + " query 'HKCU\\Software\\Kept' /v v").output.find("before"), std::string::npos);
    DeleteContainer(container);
}

TEST(LzcertBackup, RefusesWhatWouldLoseOrIsNoBackup)
{
    const std::string backup = ScratchPath("refusals.backup");
    const std::u16string container = FreshContainerName("refusal");
    // A small key is quick to make, and here only the container's presence matters.
    NewContainerWithKey(container, AT_SIGNATURE, 512u << 16);
    ASSERT_EQ(Lzcert("backup " + Quoted(backup)).status, 0);
    const CommandResult again = Lzcert("backup " + Quoted(backup));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("exists; name a new file"), std::string::npos) << again.output;

    const std::string other = ScratchPath("not-a-backup");
    WriteFile(other, Bytes{'n', 'o'});
    const CommandResult wrong = Lzcert("restore " + Quoted(other));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("is no backup of lzcert"), std::string::npos) << wrong.output;

    // A profile whose keys are sealed afresh: restoring the old protection key would
    // leave the new container unreadable.
    const std::string keys = lz::UserDataRoot() + "/keys";
    // Moving the folder away takes the first container with it, and the next container is made in
    // a profile without the old keys.
    std::filesystem::rename(keys, keys + ".moved");
    const std::u16string fresh = FreshContainerName("fresh");
    NewContainerWithKey(fresh, AT_SIGNATURE, 512u << 16);
    const CommandResult refused = Lzcert("restore " + Quoted(backup));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("another protection key"), std::string::npos) << refused.output;
    // The refusal must leave the keys untouched: the fresh container still opens, and the
    // backed-up one has not been brought back halfway.
    EXPECT_TRUE(ContainerOpens(fresh));
    EXPECT_FALSE(ContainerOpens(container));
    DeleteContainer(fresh);
}

} // namespace
