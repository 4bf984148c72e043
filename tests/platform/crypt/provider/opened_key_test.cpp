// A provider handle signs with its container's key pair as the file holds it now:
// replaced through the handle or another one, imported, or gone with the container.
#include "tests/support/keys_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/crypt/provider/key_container_link.h"

#include <openssl/rsa.h>

#include <algorithm>

using namespace lz::test;

namespace {

// The tests put an RSA key pair into a named container, then change the container and check which
// key its provider handles sign with. Sign and Verifies both hash kData with SHA-1 and sign or
// check that hash, so a signature depends on nothing but the key. The first two tests keep one
// signer handle open while the key is replaced or the container deleted. The last stores an
// OpenSSL key, reopens the container and compares the result with OpenSSL's own signature.
const Bytes kData = {'o', 'p', 'e', 'n', 'e', 'd'};

// CryptSignHashW over kData; empty with the last error on failure.
Bytes Sign(HCRYPTPROV provider, DWORD keySpec)
{
    // The first CryptSignHashW has no buffer and only asks for the length, 128 bytes for a
    // 1024-bit key; the second signs into a buffer of that size.
    lz::HashPtr hash;
    DWORD size = 0;
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, hash.put()) ||
        !CryptHashData(hash.get(), kData.data(), static_cast<DWORD>(kData.size()), 0) ||
        !CryptSignHashW(hash.get(), keySpec, nullptr, 0, nullptr, &size))
        return {};
    Bytes signature(size);
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &size)) return {};
    return signature;
}

bool Verifies(HCRYPTPROV provider, const Bytes& signature, HCRYPTKEY key)
{
    // The hash is built anew because a hash object takes no more data once it has been signed or
    // verified.
    lz::HashPtr hash;
    return CryptCreateHash(provider, CALG_SHA1, 0, 0, hash.put()) &&
           CryptHashData(hash.get(), kData.data(), static_cast<DWORD>(kData.size()), 0) &&
           CryptVerifySignatureW(hash.get(), signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0);
}

lz::ProviderPtr Open(const std::u16string& name)
{
    lz::ProviderPtr provider;
    EXPECT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0))
        << std::hex << GetLastError();
    return provider;
}

TEST(OpenedKey, ASignatureAfterTheKeyWasReplacedUsesTheNewKey)
{
    for (bool throughSameHandle : {true, false}) {
        SCOPED_TRACE(throughSameHandle ? "same handle" : "another handle");
        const std::u16string name = FreshContainerName("replaced");
        // The upper 16 bits of the flags carry the key length in bits, hence 1024 shifted by 16.
        lz::ProviderPtr signer = NewContainerWithKey(name, AT_SIGNATURE, 1024u << 16);
        lz::KeyPtr oldKey;
        ASSERT_TRUE(CryptGetUserKey(signer.get(), AT_SIGNATURE, oldKey.put()));
        ASSERT_TRUE(Verifies(signer.get(), Sign(signer.get(), AT_SIGNATURE), oldKey.get()));

        // In the second round this handle is opened before the replacement and makes it, so signer
        // gets no call that tells it of the new key.
        lz::ProviderPtr other = throughSameHandle ? lz::ProviderPtr() : Open(name);
        lz::KeyPtr newKey;
        ASSERT_TRUE(
            CryptGenKey(throughSameHandle ? signer.get() : other.get(), AT_SIGNATURE, 1024u << 16, newKey.put()));

        const Bytes signature = Sign(signer.get(), AT_SIGNATURE);
        EXPECT_TRUE(Verifies(signer.get(), signature, newKey.get()));
        EXPECT_FALSE(Verifies(signer.get(), signature, oldKey.get()));
    }
}

TEST(OpenedKey, AContainerDeletedByAnotherHandleIsGoneForSigningWhileItsKeyHandleStillVerifies)
{
    const std::u16string name = FreshContainerName("deleted");
    lz::ProviderPtr signer = NewContainerWithKey(name, AT_SIGNATURE, 1024u << 16);
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(signer.get(), AT_SIGNATURE, key.put()));
    const Bytes before = Sign(signer.get(), AT_SIGNATURE);
    ASSERT_FALSE(before.empty());

    HCRYPTPROV deleted = 0;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    EXPECT_TRUE(Sign(signer.get(), AT_SIGNATURE).empty());
    // Sign destroys its hash before this reads the error, so the check relies on HashPtr keeping
    // the last error when it releases.
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    lz::KeyPtr again;
    EXPECT_FALSE(CryptGetUserKey(signer.get(), AT_SIGNATURE, again.put()));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    // The key handle was taken before the deletion and is the one that verifies; signer only
    // supplies the hash.
    EXPECT_TRUE(Verifies(signer.get(), before, key.get()));
}

// Two primes take the short way to the opened key; more primes the general decoder.
TEST(OpenedKey, AnImportedKeyPairSignsFromAFreshHandleWhateverItsPrimes)
{
    for (int primes : {2, 3}) {
        SCOPED_TRACE(primes);
        EVP_PKEY* generated = nullptr;
        // 1024 bits is the smallest modulus for which OpenSSL allows three primes, so both rounds
        // can use one size.
        lz::EvpPkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        ASSERT_TRUE(context && EVP_PKEY_keygen_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 1024) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_primes(context.get(), primes) == 1 &&
                    EVP_PKEY_generate(context.get(), &generated) == 1);
        PkeyPtr imported(generated);

        const std::u16string name = FreshContainerName("imported");
        {
            // The inner scope closes the creating handle, so the later signature has to come from
            // what the container stored.
            lz::ProviderPtr creator;
            ASSERT_TRUE(CryptAcquireContextW(creator.put(), name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
            ASSERT_TRUE(lz::StoreKeyPair(creator.get(), AT_KEYEXCHANGE, imported.get(), false));
        }
        lz::ProviderPtr fresh = Open(name);
        lz::KeyPtr key;
        ASSERT_TRUE(CryptGetUserKey(fresh.get(), AT_KEYEXCHANGE, key.put()));
        // EVP_PKEY_eq returns 0 for different keys and negative values when it cannot compare, so
        // only 1 counts as equal.
        EXPECT_EQ(EVP_PKEY_eq(lz::KeyPairOf(key.get()).get(), imported.get()), 1);

        // PKCS#1 v1.5 is deterministic: the opened key signs as the imported one does.
        const Bytes signature = Sign(fresh.get(), AT_KEYEXCHANGE);
        Bytes expected(128);
        std::size_t length = expected.size();
        lz::EvpMdContextPtr digest(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestSignInit(digest.get(), nullptr, EVP_sha1(), nullptr, imported.get()), 1);
        ASSERT_EQ(EVP_DigestSign(digest.get(), expected.data(), &length, kData.data(), kData.size()), 1);
        // CryptoAPI puts the least significant byte of a signature first and OpenSSL the most
        // significant, so one side is reversed before comparing.
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(signature, expected);
    }
}

} // namespace
