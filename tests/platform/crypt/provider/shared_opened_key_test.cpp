// Handles of one process share the private key objects opened from an unchanged
// container, and never one the file no longer holds.
#include "tests/support/keys_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/crypt/provider/key_container_link.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

using namespace lz::test;

namespace {

constexpr DWORD k512Bits = 512u << 16;
const Bytes kData = {'s', 'h', 'a', 'r', 'e', 'd'};

// Which watched key objects OpenSSL has freed. Never destroyed: the process's keys
// are freed at exit, after this file's statics.
struct FreedKeys {
    std::mutex mutex;
    std::set<long> freed;
    int index = -1;
};
FreedKeys& Freed()
{
    static FreedKeys* keys = [] {
        auto* made = new FreedKeys;
        made->index = CRYPTO_get_ex_new_index(
            CRYPTO_EX_INDEX_EVP_PKEY, 0, nullptr, nullptr, nullptr,
            [](void*, void* watch, CRYPTO_EX_DATA*, int, long, void*) {
                if (!watch) return;
                std::lock_guard lock(Freed().mutex);
                Freed().freed.insert(reinterpret_cast<long>(watch));
            });
        return made;
    }();
    return *keys;
}

// Marks the key object so that its freeing is seen; the number to ask IsFreed.
long Watch(EVP_PKEY* key)
{
    static long next = 0;
    const long id = ++next;
    EXPECT_EQ(EVP_PKEY_set_ex_data(key, Freed().index, reinterpret_cast<void*>(id)), 1);
    return id;
}

bool IsFreed(long id)
{
    std::lock_guard lock(Freed().mutex);
    return Freed().freed.count(id) != 0;
}

lz::ProviderPtr Open(const std::u16string& name)
{
    lz::ProviderPtr provider;
    EXPECT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0))
        << std::hex << GetLastError();
    return provider;
}

// The key object a fresh handle on the container signs with, with a reference of
// the caller's.
lz::crypt::EvpPkeyPtr OpenedKey(const std::u16string& name)
{
    lz::ProviderPtr provider = Open(name);
    lz::KeyPtr key;
    if (!CryptGetUserKey(provider.get(), AT_SIGNATURE, key.put())) return nullptr;
    return lz::KeyPairOf(key.get());
}

// Whether a fresh handle's signature over kData verifies with the public key of der.
bool FreshHandleSignsFor(const std::u16string& name, const Bytes& publicKeyDer)
{
    lz::ProviderPtr provider = Open(name);
    lz::HashPtr hash;
    DWORD size = 0;
    if (!CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, hash.put()) ||
        !CryptHashData(hash.get(), kData.data(), static_cast<DWORD>(kData.size()), 0) ||
        !CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &size))
        return false;
    Bytes signature(size);
    if (!CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &size)) return false;
    std::reverse(signature.begin(), signature.end()); // least significant byte first
    const PkeyPtr publicKey = PublicKeyOf(publicKeyDer);
    lz::EvpMdContextPtr check(EVP_MD_CTX_new());
    return publicKey && check &&
           EVP_DigestVerifyInit(check.get(), nullptr, EVP_sha1(), nullptr, publicKey.get()) == 1 &&
           EVP_DigestVerify(check.get(), signature.data(), signature.size(), kData.data(), kData.size()) == 1;
}

TEST(SharedOpenedKey, HandlesOpenedOneAfterAnotherSignWithOneKeyObject)
{
    const std::u16string name = FreshContainerName("shared");
    NewContainerWithKey(name, AT_SIGNATURE, k512Bits);
    const lz::crypt::EvpPkeyPtr first = OpenedKey(name);
    ASSERT_TRUE(first);
    // The first handle is gone; the reference held here keeps the address from reuse.
    const lz::crypt::EvpPkeyPtr second = OpenedKey(name);
    EXPECT_EQ(second.get(), first.get());
}

TEST(SharedOpenedKey, AKeyReplacedByAnotherProcessIsOpenedAfresh)
{
    const std::u16string name = FreshContainerName("forked");
    const Bytes oldPublic = [&] {
        lz::ProviderPtr creator = NewContainerWithKey(name, AT_SIGNATURE, k512Bits);
        return ExportedPublicKeyDer(creator.get(), AT_SIGNATURE);
    }();
    ASSERT_TRUE(FreshHandleSignsFor(name, oldPublic));
    const lz::crypt::EvpPkeyPtr before = OpenedKey(name);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        lz::ProviderPtr provider;
        lz::KeyPtr key;
        const bool replaced =
            CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0) &&
            CryptGenKey(provider.get(), AT_SIGNATURE, k512Bits, key.put());
        const Bytes newPublic = replaced ? ExportedPublicKeyDer(provider.get(), AT_SIGNATURE) : Bytes();
        const bool sent = write(pipeEnds[1], newPublic.data(), newPublic.size()) ==
                          static_cast<ssize_t>(newPublic.size());
        _exit(replaced && sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    Bytes newPublic(4096);
    ssize_t got = 0;
    for (ssize_t n; (n = read(pipeEnds[0], newPublic.data() + got, newPublic.size() - got)) > 0;)
        got += n;
    close(pipeEnds[0]);
    newPublic.resize(static_cast<std::size_t>(got));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(FreshHandleSignsFor(name, newPublic));
    EXPECT_FALSE(FreshHandleSignsFor(name, oldPublic));
    EXPECT_NE(OpenedKey(name).get(), before.get());
}

// The process lets go of a container's key once the container is deleted or its key
// replaced through any of its handles, even with no handle open on it.
TEST(SharedOpenedKey, DeletingTheContainerOrReplacingItsKeyFreesTheKeptKey)
{
    for (bool deleteContainer : {true, false}) {
        SCOPED_TRACE(deleteContainer ? "deleted" : "replaced");
        const std::u16string name = FreshContainerName("dropped");
        NewContainerWithKey(name, AT_SIGNATURE, k512Bits);
        long watched = 0;
        {
            lz::crypt::EvpPkeyPtr kept = OpenedKey(name);
            ASSERT_TRUE(kept);
            watched = Watch(kept.get());
        }
        EXPECT_FALSE(IsFreed(watched)); // kept for the next handle

        if (deleteContainer) {
            HCRYPTPROV deleted = 0;
            ASSERT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
        } else {
            lz::ProviderPtr other = Open(name);
            ASSERT_TRUE(CryptGenKey(other.get(), AT_SIGNATURE, k512Bits, nullptr));
        }
        EXPECT_TRUE(IsFreed(watched));
    }
}

// Keys kept by other tests are older than these, so the count is exact from the
// watched key on.
TEST(SharedOpenedKey, AtMostSixteenKeysAreKeptTheLeastRecentlyUsedGoingFirst)
{
    std::vector<std::u16string> names;
    for (int i = 0; i < 17; ++i) {
        names.push_back(FreshContainerName("bound"));
        NewContainerWithKey(names.back(), AT_SIGNATURE, k512Bits);
    }
    long watched = 0;
    {
        lz::crypt::EvpPkeyPtr first = OpenedKey(names[0]);
        ASSERT_TRUE(first);
        watched = Watch(first.get());
    }
    for (int i = 1; i < 16; ++i)
        ASSERT_TRUE(OpenedKey(names[static_cast<std::size_t>(i)]));
    EXPECT_FALSE(IsFreed(watched)) << "sixteen keys kept";
    ASSERT_TRUE(OpenedKey(names[16]));
    EXPECT_TRUE(IsFreed(watched)) << "the seventeenth pushes out the oldest";
}

} // namespace

namespace {

// Runs work in a child process: true when it returned true there.
bool InChildProcess(const std::function<bool()>& work)
{
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DWORD AcquireError(const std::u16string& name)
{
    lz::ProviderPtr provider;
    if (CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0)) return ERROR_SUCCESS;
    return GetLastError();
}

} // namespace

// A container read once is not read again while unchanged, so what another process
// does to it must show at the very next call: on a new handle and on one held.
TEST(SharedOpenedKey, AContainerDeletedByAnotherProcessIsGoneAtTheNextCall)
{
    const std::u16string name = FreshContainerName("deleted-elsewhere");
    NewContainerWithKey(name, AT_SIGNATURE, k512Bits);
    lz::ProviderPtr held = Open(name);
    ASSERT_TRUE(OpenedKey(name));
    ASSERT_TRUE(OpenedKey(name)); // the second from what the process kept

    ASSERT_TRUE(InChildProcess([&] {
        HCRYPTPROV deleted = 0;
        return CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET) == TRUE;
    }));
    EXPECT_EQ(AcquireError(name), static_cast<DWORD>(NTE_BAD_KEYSET));
    lz::KeyPtr key;
    EXPECT_FALSE(CryptGetUserKey(held.get(), AT_SIGNATURE, key.put()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

// The folder's own checks still decide: a keys folder swapped for a link after the
// container was read is refused as it would have been at the first read.
TEST(SharedOpenedKey, AKeysFolderSwappedForALinkIsRefusedAtTheNextCall)
{
    const std::u16string name = FreshContainerName("swapped-folder");
    NewContainerWithKey(name, AT_SIGNATURE, k512Bits);
    ASSERT_TRUE(OpenedKey(name));
    const std::string keys = lz::KeyContainerFolderPath(false);
    const std::string moved = keys + "-moved";
    ASSERT_EQ(rename(keys.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), keys.c_str()), 0);
    const DWORD error = AcquireError(name);
    unlink(keys.c_str());
    ASSERT_EQ(rename(moved.c_str(), keys.c_str()), 0);
    EXPECT_EQ(error, static_cast<DWORD>(NTE_PERM));
    EXPECT_EQ(AcquireError(name), static_cast<DWORD>(ERROR_SUCCESS));
}
