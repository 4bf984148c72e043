// Key pairs in containers: lengths and flags, replacement, the certificate kept with
// a key, the files they live in and what deleting leaves.
#include "tests/support/keys_fixture.h"

#include "tests/support/test_certificates.h"
#include "platform/base/bstr.h"
#include "platform/base/openssl_handles.h"
#include "platform/crypt/provider/key_container_link.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lz::test;

namespace {

// Reads a key parameter that is a single DWORD. A failed call is recorded as a test failure, but
// the function still returns, so the caller goes on with whatever value holds, which starts as 0.
DWORD KeyNumber(HCRYPTKEY key, DWORD param)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_TRUE(CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0)) << std::hex << GetLastError();
    return value;
}

// Gives the number as big-endian bytes without leading zeros, the shortest form, which suits a
// search through file contents. The result is empty if the key does not carry that parameter, as
// with a private one asked of a public key.
Bytes BigNumber(EVP_PKEY* key, const char* name)
{
    lz::BignumPtr number;
    if (!EVP_PKEY_get_bn_param(key, name, number.put())) return {};
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

TEST(GenKey, TakesTheLengthFromTheUpperBitsAndTheKindFromTheAlgorithm)
{
    struct Case {
        ALG_ID algId;
        DWORD flags;
        DWORD bits;
        ALG_ID keyAlgId;
        DWORD keySpec;
    };
    // The upper 16 bits of flags hold the length and the lower ones the options: (1024u << 16) |
    // CRYPT_EXPORTABLE is 0x04000001. Upper bits of zero choose the default of 2048. The kind may
    // be given as a key spec or as an algorithm, and both forms must end in the same keyAlgId and
    // keySpec.
    const Case cases[] = {
        {AT_SIGNATURE, 0, 2048, CALG_RSA_SIGN, AT_SIGNATURE},
        {AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, 1024, CALG_RSA_KEYX, AT_KEYEXCHANGE},
        {CALG_RSA_SIGN, 512u << 16, 512, CALG_RSA_SIGN, AT_SIGNATURE},
        {CALG_RSA_KEYX, 1032u << 16, 1032, CALG_RSA_KEYX, AT_KEYEXCHANGE},
    };
    for (const Case& c : cases) {
        lz::ProviderPtr provider;
        const std::u16string name = FreshContainerName("length");
        ASSERT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
        lz::KeyPtr generated;
        ASSERT_TRUE(CryptGenKey(provider.get(), c.algId, c.flags, generated.put())) << std::hex << GetLastError();
        EXPECT_EQ(KeyNumber(generated.get(), KP_KEYLEN), c.bits);
        // The kept pair, read back through a new handle, is the same.
        lz::KeyPtr kept;
        ASSERT_TRUE(CryptGetUserKey(provider.get(), c.keySpec, kept.put()));
        EXPECT_EQ(KeyNumber(kept.get(), KP_KEYLEN), c.bits);
        EXPECT_EQ(KeyNumber(kept.get(), KP_ALGID), c.keyAlgId);
        EXPECT_EQ(ExportedPublicKeyDer(provider.get(), c.keySpec).empty(), false);
        lz::KeyPtr otherKind;
        // The container is new in each round and got one pair, so asking for the other kind must
        // fail rather than hand out the pair that exists.
        EXPECT_FALSE(CryptGetUserKey(provider.get(), c.keySpec == AT_SIGNATURE ? AT_KEYEXCHANGE : AT_SIGNATURE,
                                     otherKind.put()));
        EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    }
}

TEST(GenKey, RefusesBadAlgorithmsLengthsAndFlags)
{
    lz::ProviderPtr provider;
    const std::u16string name = FreshContainerName("refuse");
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    const std::pair<ALG_ID, DWORD> refused[] = {{0x6610, 0}, {3, 0}};
    for (const auto& [algId, flags] : refused) {
        lz::KeyPtr key;
        EXPECT_FALSE(CryptGenKey(provider.get(), algId, flags, key.put()));
        EXPECT_EQ(GetLastError(), NTE_BAD_ALGID) << algId;
    }
    // 256 lies below the 512 accepted above, 1001 is not a multiple of eight while 1032 passes,
    // and 20000 is too long. The last value has a good length of 1024 and is refused for the extra
    // bit 0x8 alone.
    for (DWORD flags : {256u << 16, 1001u << 16, 20000u << 16, (1024u << 16) | 0x8}) {
        lz::KeyPtr key;
        EXPECT_FALSE(CryptGenKey(provider.get(), AT_SIGNATURE, flags, key.put()));
        EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS) << std::hex << flags;
    }
    // None of the refused requests may leave a pair behind in the container.
    lz::KeyPtr none;
    EXPECT_FALSE(CryptGetUserKey(provider.get(), AT_SIGNATURE, none.put()));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

TEST(GenKey, ExportableIsKeptAndShownInThePermissions)
{
    for (bool exportable : {true, false}) {
        const std::u16string name = FreshContainerName("export");
        lz::ProviderPtr provider = NewContainerWithKey(name, AT_KEYEXCHANGE, (512u << 16) | (exportable ? 1 : 0));
        // A second handle to the same container has to find the flag in what was stored, not in
        // the state of the handle that generated the key.
        lz::ProviderPtr reopened;
        ASSERT_TRUE(CryptAcquireContextW(reopened.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0));
        lz::KeyPtr key;
        ASSERT_TRUE(CryptGetUserKey(reopened.get(), AT_KEYEXCHANGE, key.put()));
        EXPECT_EQ((KeyNumber(key.get(), KP_PERMISSIONS) & CRYPT_EXPORT) != 0, exportable);
        EXPECT_NE(KeyNumber(key.get(), KP_PERMISSIONS) & CRYPT_DECRYPT, 0u);
        // Starts as the opposite of the expected value, so the check below fails if KeyPairOf does
        // not write its output.
        bool kept = !exportable;
        EXPECT_TRUE(lz::KeyPairOf(key.get(), &kept));
        EXPECT_EQ(kept, exportable);
    }
}

// The private parts of a key made or read from its container sit in OpenSSL's
// secure heap: kept out of core files and wiped when freed.
TEST(GenKey, PrivateKeysLiveInTheSecureHeap)
{
    // Without an initialised secure heap OpenSSL falls back to ordinary memory and the count below
    // would not move, so the test stops here in that case.
    ASSERT_EQ(CRYPTO_secure_malloc_initialized(), 1);
    const std::size_t before = CRYPTO_secure_used();
    const std::u16string name = FreshContainerName("secure");
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_KEYEXCHANGE, 1024u << 16);
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, key.put()));
    // The count is taken while the key handle is still open, because freeing the key would give
    // its secure memory back.
    EXPECT_GT(CRYPTO_secure_used(), before);
}

TEST(GenKey, ASecondPairOfAKindReplacesTheFirstAndLeavesTheOtherKind)
{
    const std::u16string name = FreshContainerName("replace");
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
    lz::KeyPtr exchange;
    ASSERT_TRUE(CryptGenKey(provider.get(), AT_KEYEXCHANGE, 512u << 16, exchange.put()));
    // Both public keys are noted before the second signature pair is made. Afterwards the
    // signature key must differ from its note and the exchange key must equal its own, which shows
    // that rewriting one kind carries the other over.
    const Bytes exchangeKey = ExportedPublicKeyDer(provider.get(), AT_KEYEXCHANGE);
    const Bytes first = ExportedPublicKeyDer(provider.get(), AT_SIGNATURE);
    lz::KeyPtr second;
    ASSERT_TRUE(CryptGenKey(provider.get(), AT_SIGNATURE, 512u << 16, second.put()));
    EXPECT_NE(ExportedPublicKeyDer(provider.get(), AT_SIGNATURE), first);
    EXPECT_EQ(ExportedPublicKeyDer(provider.get(), AT_KEYEXCHANGE), exchangeKey);
    EXPECT_EQ(lz::KeyContainerSummaries(false).empty(), false);
}

TEST(KeyCertificate, IsStoredWithItsKeyAndMustCarryThatKey)
{
    const std::u16string name = FreshContainerName("certificate");
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_SIGNATURE, 1024u << 16);
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_SIGNATURE, key.put()));
    DWORD size = 0;
    // With no certificate stored, even the size query fails, so callers can tell a missing
    // certificate from an empty one.
    EXPECT_FALSE(CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(GetLastError(), NTE_NOT_FOUND);

    lz::crypt::EvpPkeyPtr pair = lz::KeyPairOf(key.get());
    CertificateSpec spec;
    spec.subject = {{"CN", "kept with its key"}};
    spec.issuer = Name{{"CN", "issuer"}};
    // The certificate carries the container's own key but is signed by a different one. What ties
    // it to the pair is the key inside it, not its signer.
    spec.key = pair.get();
    spec.signer = TestKey(0);
    const Bytes certificate = MakeCertificate(spec);
    const Bytes foreign = MakeCertificate("another key");
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};

    // CryptSetKeyParam takes no length, so the end of the certificate has to be found from its own
    // encoding. The two refusals differ: a readable certificate for another key gives
    // NTE_BAD_PUBLIC_KEY, while bytes that are no certificate give NTE_BAD_DATA.
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, foreign.data(), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, garbage.data(), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_ALGID, certificate.data(), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
    ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, certificate.data(), 0)) << std::hex << GetLastError();

    // The certificate is read through a new key handle, so it must come from the container and not
    // from the handle that set it.
    lz::KeyPtr reread;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_SIGNATURE, reread.put()));
    size = 0;
    ASSERT_TRUE(CryptGetKeyParam(reread.get(), KP_CERTIFICATE, nullptr, &size, 0));
    Bytes stored(size);
    ASSERT_TRUE(CryptGetKeyParam(reread.get(), KP_CERTIFICATE, stored.data(), &size, 0));
    EXPECT_EQ(stored, certificate);
}

TEST(VerifyContext, KeepsItsKeyPairsInMemoryOnly)
{
    // Files are counted before and after instead of expecting an empty folder, since other
    // containers may be there.
    const auto before = FilesBelow(lz::KeyContainerFolderPath(false));
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGenKey(provider.get(), AT_KEYEXCHANGE, 512u << 16, key.put()));
    EXPECT_FALSE(ExportedPublicKeyDer(provider.get(), AT_KEYEXCHANGE).empty());
    // Such a context has no container, so asking for its name must fail.
    DWORD size = 0;
    EXPECT_FALSE(CryptGetProvParam(provider.get(), PP_CONTAINER, nullptr, &size, 0));
    EXPECT_EQ(FilesBelow(lz::KeyContainerFolderPath(false)).size(), before.size());

    // A second context of this sort must not see the first one's pair: memory-only pairs belong to
    // the handle that made them.
    lz::ProviderPtr another;
    ASSERT_TRUE(CryptAcquireContextW(another.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    lz::KeyPtr none;
    EXPECT_FALSE(CryptGetUserKey(another.get(), AT_KEYEXCHANGE, none.put()));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

TEST(ContainerFiles, ArePrivateAndNamedByHashWhateverTheNameAndUmask)
{
    // With a umask of 0 nothing is masked off, so the modes checked below must come from the code
    // that creates the folder and files. The mask belongs to the whole process, so it is put back
    // before the first ASSERT that could leave the test early.
    const mode_t saved = umask(0);
    // Used directly as paths, these names would point outside the key folder or into subfolders of
    // it.
    const std::u16string names[] = {u"../escape-" + FreshContainerName("a"), u"/etc/" + FreshContainerName("b"),
                                    u"a/b/" + FreshContainerName("c")};
    for (const std::u16string& name : names)
        NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
    umask(saved);

    const std::string folder = lz::KeyContainerFolderPath(false);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const std::string& file : FilesBelow(folder)) {
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        EXPECT_EQ(file.rfind(folder + "/", 0), 0u) << file;
        const std::string base = file.substr(folder.size() + 1);
        // A file name must be 64 hex digits, the length of a SHA-256 in hex, followed by something
        // that is not one, such as the dot of ".key". A name of 64 digits and nothing more gives
        // npos and fails too. Names starting with a dot are exempt.
        EXPECT_TRUE(base[0] == '.' || base.find_first_not_of("0123456789abcdef") == 64) << base;
    }
    for (const std::u16string& name : names) {
        HCRYPTPROV deleted = 0;
        EXPECT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    }
}

TEST(ContainerFiles, HoldThePrivateKeySealedAndNothingOfItAfterDeletion)
{
    const std::u16string name = FreshContainerName("sealed");
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE);
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, key.put()));
    lz::crypt::EvpPkeyPtr pair = lz::KeyPairOf(key.get());
    // The secret numbers are taken from the live pair while it exists, to be searched for in the
    // files both before and after the deletion.
    const Bytes privateExponent = BigNumber(pair.get(), OSSL_PKEY_PARAM_RSA_D);
    const Bytes prime = BigNumber(pair.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    ASSERT_FALSE(privateExponent.empty());

    char unique[80];
    DWORD size = sizeof unique;
    ASSERT_TRUE(CryptGetProvParam(provider.get(), PP_UNIQUE_CONTAINER, reinterpret_cast<BYTE*>(unique), &size, 0));
    // The unique container name is the file's name without its extension. It is 64 hex digits
    // long, so the 80 bytes above hold it with its terminating null.
    const std::string file = lz::KeyContainerFolderPath(false) + "/" + unique + ".key";
    const Bytes stored = ReadFile(file);
    // Nothing can be found in an empty file, so without this check the two searches below would
    // pass for a wrong path.
    ASSERT_FALSE(stored.empty());
    EXPECT_FALSE(Contains(stored, privateExponent));
    EXPECT_FALSE(Contains(stored, prime));

    HCRYPTPROV deleted = 0;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_TRUE(ReadFile(file).empty());
    // The search covers the whole folder, because rewriting a container could also leave the key
    // in a temporary file under another name.
    for (const std::string& left : FilesBelow(lz::KeyContainerFolderPath(false))) {
        EXPECT_EQ(left.find(unique), std::string::npos) << left;
        EXPECT_EQ(left.find(".tmp-"), std::string::npos) << left;
        EXPECT_FALSE(Contains(ReadFile(left), privateExponent)) << left;
    }
}

TEST(ContainerFiles, ADamagedFileIsReportedAsABadEntry)
{
    const std::u16string name = FreshContainerName("damaged");
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
    char unique[80];
    DWORD size = sizeof unique;
    ASSERT_TRUE(CryptGetProvParam(provider.get(), PP_UNIQUE_CONTAINER, reinterpret_cast<BYTE*>(unique), &size, 0));
    const std::string file = lz::KeyContainerFolderPath(false) + "/" + unique + ".key";
    Bytes stored = ReadFile(file);
    // XOR with a nonzero value is sure to change the byte. The provider handle was opened before
    // the damage, so the failure below also shows that the pair is read from the file when asked
    // for, not kept from generation.
    stored[stored.size() - 40] ^= 0x5A; // inside the sealed key
    WriteFile(file, stored);
    lz::KeyPtr key;
    EXPECT_FALSE(CryptGetUserKey(provider.get(), AT_SIGNATURE, key.put()));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD);

    // Damage inside the sealed key shows when the key is fetched. A file that is no container at
    // all must already fail when the container is opened.
    WriteFile(file, Bytes{'n', 'o', 'p', 'e'});
    HCRYPTPROV reopened = 0;
    EXPECT_FALSE(CryptAcquireContextW(&reopened, name.c_str(), nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD);
}

// A link planted where a container's file is: never read, written or removed
// through; the file it names stays as it was.
TEST(ContainerFiles, ALinkAtAContainersFileIsNeverFollowed)
{
    const std::u16string name = FreshContainerName("planted");
    std::string unique;
    {
        lz::ProviderPtr provider = NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
        char text[80];
        DWORD size = sizeof text;
        ASSERT_TRUE(CryptGetProvParam(provider.get(), PP_UNIQUE_CONTAINER, reinterpret_cast<BYTE*>(text), &size, 0));
        unique = text;
    }
    const std::string file = lz::KeyContainerFolderPath(false) + "/" + unique + ".key";
    const std::string target = ScratchPath("planted-target");
    // The target is a copy of a valid container. Following the link would therefore succeed, and
    // the refusals below can come only from the link itself, not from bad content.
    WriteFile(target, ReadFile(file));
    const Bytes kept = ReadFile(target);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);

    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireContextW(&provider, name.c_str(), nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD);
    // Creating must report that something exists under the name instead of writing through the
    // link, and deleting must fail without touching the link or its target.
    EXPECT_FALSE(CryptAcquireContextW(&provider, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    EXPECT_FALSE(CryptAcquireContextW(&provider, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_EQ(ReadFile(target), kept) << "the file a planted link names was changed";
    struct stat info {};
    // lstat describes the link itself, where stat would follow it and report on the target.
    EXPECT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    unlink(file.c_str());
}

TEST(ContainerFiles, ProcessesChangingOneContainerAtOnceLoseNothing)
{
    const std::u16string name = FreshContainerName("processes");
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    constexpr int kRounds = 4;
    std::vector<pid_t> children;
    // Each child replaces the pair of its own kind four times in the same container. Every change
    // reads the container and writes it back with the other kind in it, so without a lock around
    // both steps one child could overwrite the other's pair with an older state.
    for (DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HCRYPTPROV own = 0;
            bool good = CryptAcquireContextW(&own, name.c_str(), nullptr, PROV_RSA_FULL, 0);
            for (int round = 0; good && round < kRounds; ++round)
                good = CryptGenKey(own, keySpec, 512u << 16, nullptr);
            // _exit ends the child without running the parent's exit handlers or flushing output
            // buffers copied by fork. The exit status carries the result, since a failed
            // expectation in the child would not reach the parent.
            _exit(good ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent's handle dates from before the children ran, so finding both pairs through it
    // means that it reads the current file.
    for (DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        lz::KeyPtr key;
        EXPECT_TRUE(CryptGetUserKey(provider.get(), keySpec, key.put())) << keySpec;
    }
}

// A writer's temporary file in the user's key folder, made by a child process that
// locks it and writes part of a container, then waits to be killed or let go.
struct TemporaryWriter {
    // Stays -1 when there is no usable writer; the tests check that it is above zero before they
    // go on.
    pid_t child = -1;
    std::string path;
    int release[2] = {-1, -1};

    // The ready pipe makes the parent wait until the child has locked the file and written the
    // four bytes, so a finished constructor means that the state under test exists. O_EXCL makes
    // the child report failure if the file is already there.
    explicit TemporaryWriter(const char* name) : path(lz::KeyContainerFolderPath(false) + "/" + name)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        child = fork();
        if (child == 0) {
            const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            const bool good = file >= 0 && flock(file, LOCK_EX) == 0 && write(file, "LZKC", 4) == 4;
            char byte = good ? 1 : 0;
            static_cast<void>(write(ready[1], &byte, 1));
            static_cast<void>(read(release[0], &byte, 1));
            _exit(0);
        }
        // With the parent's copy of the write end closed, the read below ends instead of hanging
        // if the child dies before it reports.
        close(ready[1]);
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1 || byte != 1) child = -1;
        close(ready[0]);
    }
    // SIGKILL gives the child no chance to clean up: the file stays and the kernel drops the lock.
    // Waiting for the child ensures that both are true on return. The child must be running,
    // because kill with -1 signals every process it may reach.
    void Kill()
    {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = -1;
    }
    ~TemporaryWriter()
    {
        if (child > 0) {
            close(release[1]);
            waitpid(child, nullptr, 0);
        }
        unlink(path.c_str());
    }
};

// Uses lstat so that a symbolic link counts as present in its own right, whatever it points to.
bool FileExists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Enrolment creates a container and its key pair under the folder's exclusive lock.
void CreateAndDrop(const char* purpose)
{
    const std::u16string name = FreshContainerName(purpose);
    NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
    HCRYPTPROV deleted = 0;
    EXPECT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}

TEST(ContainerFiles, AWriterKilledMidWriteLeavesNothingOnceTheFolderIsNextLocked)
{
    // Makes sure that the key folder exists, since the writers below create a file in it but not
    // the folder.
    CreateAndDrop("folder-made");
    // Both files have the same prefix and content. They differ in whether the process holding the
    // lock is alive, and that must decide which one is removed.
    TemporaryWriter killed(".tmp-00killed00writer");
    TemporaryWriter live(".tmp-00live00writer");
    ASSERT_GT(killed.child, 0);
    ASSERT_GT(live.child, 0);
    killed.Kill();
    // A symbolic link of that name is neither followed nor taken.
    const std::string link = lz::KeyContainerFolderPath(false) + "/.tmp-00link";
    const std::string target = ScratchPath("link-target");
    WriteFile(target, Bytes{1, 2, 3});
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    // Creating a container takes the exclusive lock and with it clears the dead writer's file. The
    // live writer's file, the link and the link's target must come through unchanged.
    CreateAndDrop("after-kill");
    EXPECT_FALSE(FileExists(killed.path)) << "the dead writer's file stays";
    EXPECT_TRUE(FileExists(live.path)) << "a live writer's file went";
    EXPECT_TRUE(FileExists(link));
    EXPECT_EQ(ReadFile(target), (Bytes{1, 2, 3}));
    unlink(link.c_str());

    // A reader's shared lock removes nothing; the next writer does.
    live.Kill();
    // This container must exist before the next writer is killed, because creating it later would
    // take the exclusive lock and remove the very file that the reader is meant to leave.
    const std::u16string kept = FreshContainerName("reader");
    NewContainerWithKey(kept, AT_SIGNATURE, 512u << 16);
    TemporaryWriter left(".tmp-00left00writer");
    ASSERT_GT(left.child, 0);
    left.Kill();
    HCRYPTPROV reader = 0;
    ASSERT_TRUE(CryptAcquireContextW(&reader, kept.c_str(), nullptr, PROV_RSA_FULL, 0));
    lz::KeyPtr key;
    EXPECT_TRUE(CryptGetUserKey(reader, AT_SIGNATURE, key.put()));
    CryptReleaseContext(reader, 0);
    EXPECT_TRUE(FileExists(left.path));
    // Deleting a container changes the folder and so counts as a write, which is when the leftover
    // goes.
    EXPECT_TRUE(CryptAcquireContextW(&reader, kept.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_FALSE(FileExists(left.path));
    EXPECT_FALSE(FileExists(live.path));
}

// The unique name doubles as the stem of the container's file name, so comparing two of them tells
// whether two names share a file.
std::string UniqueName(HCRYPTPROV provider)
{
    char unique[80] = {};
    DWORD size = sizeof unique;
    EXPECT_TRUE(CryptGetProvParam(provider, PP_UNIQUE_CONTAINER, reinterpret_cast<BYTE*>(unique), &size, 0));
    return unique;
}

TEST(ContainerNames, AnUnpairedSurrogateIsRefusedAndNeverReachesAnotherContainer)
{
    // Without the refusal each of these would open the container named with U+FFFD.
    const std::u16string base = FreshContainerName("surrogate");
    lz::ProviderPtr replacement = NewContainerWithKey(base + u"\uFFFD", AT_SIGNATURE, 512u << 16);
    // In order: a lone high surrogate from either end of its range, a lone low one, a high one
    // followed by an ordinary letter, and a pair in the wrong order.
    const std::u16string refused[] = {base + u'\xD800', base + u'\xDBFF', base + u'\xDC00', base + u'\xD800' + u"x",
                                      base + u"\xDC00\xD800"};
    for (const std::u16string& name : refused) {
        // Opening, creating and deleting must all refuse the name, with the same error and the
        // handle left at zero.
        for (DWORD flags : {DWORD{0}, CRYPT_NEWKEYSET, CRYPT_DELETEKEYSET}) {
            SCOPED_TRACE(testing::Message() << name.size() << " units, flags " << flags);
            HCRYPTPROV provider = 0;
            EXPECT_FALSE(CryptAcquireContextW(&provider, name.c_str(), nullptr, PROV_RSA_FULL, flags));
            EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET_PARAM);
            EXPECT_EQ(provider, 0u);
        }
    }
    lz::KeyPtr key;
    EXPECT_TRUE(CryptGetUserKey(replacement.get(), AT_SIGNATURE, key.put())) << "the deletion reached it";

    // A pair is a character like any other, and its own container.
    lz::ProviderPtr paired = NewContainerWithKey(base + u"\xD83D\xDE00", AT_SIGNATURE, 512u << 16);
    EXPECT_NE(UniqueName(paired.get()), UniqueName(replacement.get()));
}

TEST(ContainerNames, ValidNamesKeepTheFileNamesTheyHadBefore)
{
    // SHA-256 of the UTF-8 name with A to Z folded: the files of existing
    // containers are found under the same names.
    const std::u16string name = FreshContainerName("stable") + u"-Stable-\u00C9\u0416-\xD83D\xDE00";
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
    std::u16string folded = name;
    for (char16_t& unit : folded)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    // Conversion follows the folding, and the hash runs over UTF-8 bytes, not UTF-16 units, so the
    // surrogate pair counts as one four-byte character.
    const std::string utf8 = lz::Utf16ToUtf8(folded);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Writes the high half of each byte first, so 0x3F becomes "3f" and the 32 bytes give 64
    // lowercase digits.
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    EXPECT_EQ(UniqueName(provider.get()), hex);
}

} // namespace
