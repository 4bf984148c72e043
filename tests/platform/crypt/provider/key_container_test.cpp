// Key pairs in containers: lengths and flags, replacement, the certificate kept with
// a key, the files they live in and what deleting leaves.
#include "tests/support/keys_fixture.h"

#include "tests/support/test_certificates.h"
#include "platform/crypt/provider/key_container_link.h"

#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lz::test;

namespace {

DWORD KeyNumber(HCRYPTKEY key, DWORD param)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_TRUE(CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0)) << std::hex << GetLastError();
    return value;
}

Bytes BigNumber(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number)) return {};
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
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
    for (DWORD flags : {256u << 16, 1001u << 16, 20000u << 16, (1024u << 16) | 0x8}) {
        lz::KeyPtr key;
        EXPECT_FALSE(CryptGenKey(provider.get(), AT_SIGNATURE, flags, key.put()));
        EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS) << std::hex << flags;
    }
    lz::KeyPtr none;
    EXPECT_FALSE(CryptGetUserKey(provider.get(), AT_SIGNATURE, none.put()));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

TEST(GenKey, ExportableIsKeptAndShownInThePermissions)
{
    for (bool exportable : {true, false}) {
        const std::u16string name = FreshContainerName("export");
        lz::ProviderPtr provider = NewContainerWithKey(name, AT_KEYEXCHANGE, (512u << 16) | (exportable ? 1 : 0));
        lz::ProviderPtr reopened;
        ASSERT_TRUE(CryptAcquireContextW(reopened.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0));
        lz::KeyPtr key;
        ASSERT_TRUE(CryptGetUserKey(reopened.get(), AT_KEYEXCHANGE, key.put()));
        EXPECT_EQ((KeyNumber(key.get(), KP_PERMISSIONS) & CRYPT_EXPORT) != 0, exportable);
        EXPECT_NE(KeyNumber(key.get(), KP_PERMISSIONS) & CRYPT_DECRYPT, 0u);
        bool kept = !exportable;
        EXPECT_TRUE(lz::KeyPairOf(key.get(), &kept));
        EXPECT_EQ(kept, exportable);
    }
}

TEST(GenKey, ASecondPairOfAKindReplacesTheFirstAndLeavesTheOtherKind)
{
    const std::u16string name = FreshContainerName("replace");
    lz::ProviderPtr provider = NewContainerWithKey(name, AT_SIGNATURE, 512u << 16);
    lz::KeyPtr exchange;
    ASSERT_TRUE(CryptGenKey(provider.get(), AT_KEYEXCHANGE, 512u << 16, exchange.put()));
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
    EXPECT_FALSE(CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(GetLastError(), NTE_NOT_FOUND);

    lz::crypt::EvpPkeyPtr pair = lz::KeyPairOf(key.get());
    CertificateSpec spec;
    spec.subject = {{"CN", "kept with its key"}};
    spec.issuer = Name{{"CN", "issuer"}};
    spec.key = pair.get();
    spec.signer = TestKey(0);
    const Bytes certificate = MakeCertificate(spec);
    const Bytes foreign = MakeCertificate("another key");
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};

    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, foreign.data(), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, garbage.data(), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_ALGID, certificate.data(), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
    ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_CERTIFICATE, certificate.data(), 0)) << std::hex << GetLastError();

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
    const auto before = FilesBelow(lz::KeyContainerFolderPath(false));
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGenKey(provider.get(), AT_KEYEXCHANGE, 512u << 16, key.put()));
    EXPECT_FALSE(ExportedPublicKeyDer(provider.get(), AT_KEYEXCHANGE).empty());
    DWORD size = 0;
    EXPECT_FALSE(CryptGetProvParam(provider.get(), PP_CONTAINER, nullptr, &size, 0));
    EXPECT_EQ(FilesBelow(lz::KeyContainerFolderPath(false)).size(), before.size());

    lz::ProviderPtr another;
    ASSERT_TRUE(CryptAcquireContextW(another.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    lz::KeyPtr none;
    EXPECT_FALSE(CryptGetUserKey(another.get(), AT_KEYEXCHANGE, none.put()));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

TEST(ContainerFiles, ArePrivateAndNamedByHashWhateverTheNameAndUmask)
{
    const mode_t saved = umask(0);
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
    const Bytes privateExponent = BigNumber(pair.get(), OSSL_PKEY_PARAM_RSA_D);
    const Bytes prime = BigNumber(pair.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    ASSERT_FALSE(privateExponent.empty());

    char unique[80];
    DWORD size = sizeof unique;
    ASSERT_TRUE(CryptGetProvParam(provider.get(), PP_UNIQUE_CONTAINER, reinterpret_cast<BYTE*>(unique), &size, 0));
    const std::string file = lz::KeyContainerFolderPath(false) + "/" + unique + ".key";
    const Bytes stored = ReadFile(file);
    ASSERT_FALSE(stored.empty());
    EXPECT_FALSE(Contains(stored, privateExponent));
    EXPECT_FALSE(Contains(stored, prime));

    HCRYPTPROV deleted = 0;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_TRUE(ReadFile(file).empty());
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
    stored[stored.size() - 40] ^= 0x5A; // inside the sealed key
    WriteFile(file, stored);
    lz::KeyPtr key;
    EXPECT_FALSE(CryptGetUserKey(provider.get(), AT_SIGNATURE, key.put()));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD);

    WriteFile(file, Bytes{'n', 'o', 'p', 'e'});
    HCRYPTPROV reopened = 0;
    EXPECT_FALSE(CryptAcquireContextW(&reopened, name.c_str(), nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD);
}

TEST(ContainerFiles, ProcessesChangingOneContainerAtOnceLoseNothing)
{
    const std::u16string name = FreshContainerName("processes");
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    constexpr int kRounds = 4;
    std::vector<pid_t> children;
    for (DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HCRYPTPROV own = 0;
            bool good = CryptAcquireContextW(&own, name.c_str(), nullptr, PROV_RSA_FULL, 0);
            for (int round = 0; good && round < kRounds; ++round)
                good = CryptGenKey(own, keySpec, 512u << 16, nullptr);
            _exit(good ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        lz::KeyPtr key;
        EXPECT_TRUE(CryptGetUserKey(provider.get(), keySpec, key.put())) << keySpec;
    }
}

} // namespace
