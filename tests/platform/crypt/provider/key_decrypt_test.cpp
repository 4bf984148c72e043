// CryptDecrypt with a container's exchange key pair: PKCS#1 v1.5 and OAEP in the
// platform's byte order, and one error for every ciphertext that does not open.
#include "tests/support/keys_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/crypt/provider/key_decrypt.h"

#include <openssl/rsa.h>

#include <algorithm>

using namespace lz::test;

namespace {

// Encrypts with OpenSSL to the public half of a container's exchange pair and has CryptDecrypt
// open the result with the private half. EncryptTo plays the sender: it asks for the size,
// encrypts, and reverses the bytes, since OpenSSL writes the most significant byte first. The test
// opens one ciphertext of either padding, then runs a table of calls that must fail and compares
// their error codes.
Bytes EncryptTo(EVP_PKEY* key, const Bytes& plain, int padding)
{
    lz::EvpPkeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_EQ(EVP_PKEY_encrypt_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), padding), 1);
    std::size_t size = 0;
    EXPECT_EQ(EVP_PKEY_encrypt(context.get(), nullptr, &size, plain.data(), plain.size()), 1);
    Bytes cipher(size);
    EXPECT_EQ(EVP_PKEY_encrypt(context.get(), cipher.data(), &size, plain.data(), plain.size()), 1);
    cipher.resize(size);
    std::reverse(cipher.begin(), cipher.end()); // the platform's order
    return cipher;
}

TEST(KeyDecrypt, OpensPkcs1AndOaepAndRefusesEverythingElseAlike)
{
    lz::ProviderPtr provider = NewContainerWithKey(FreshContainerName("decrypt"), AT_KEYEXCHANGE, 1024u << 16);
    PkeyPtr publicKey = PublicKeyOf(ExportedPublicKeyDer(provider.get(), AT_KEYEXCHANGE));
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, key.put()));
    // A 1024-bit key makes 128-byte ciphertexts. Of these PKCS#1 v1.5 leaves at most 117 bytes for
    // the text and OAEP with SHA-1 leaves 86, so 24 bytes fit both.
    const Bytes plain(24, 0x5C);

    for (const auto& [padding, flags] : {std::pair{RSA_PKCS1_PADDING, 0u}, std::pair{RSA_PKCS1_OAEP_PADDING, CRYPT_OAEP}}) {
        Bytes data = EncryptTo(publicKey.get(), plain, padding);
        DWORD size = static_cast<DWORD>(data.size());
        // Decrypts in place: size goes in as 128 and comes out as 24.
        ASSERT_TRUE(CryptDecrypt(key.get(), 0, TRUE, flags, data.data(), &size)) << std::hex << GetLastError();
        EXPECT_EQ(Bytes(data.begin(), data.begin() + size), plain);
    }

    struct Case {
        const char* name;
        HCRYPTKEY key;
        HCRYPTHASH hash;
        BOOL final;
        DWORD flags;
        Bytes data;
        DWORD error;
    };
    const Bytes pkcs1 = EncryptTo(publicKey.get(), plain, RSA_PKCS1_PADDING);
    Bytes damaged = pkcs1;
    // Index 5 counts from the low end of the number after the reversal, so the flip changes it by
    // 2 to the 40th and keeps the length.
    damaged[5] ^= 1;
    const Case cases[] = {
        {"padding of the other kind", key.get(), 0, TRUE, CRYPT_OAEP, pkcs1, NTE_BAD_DATA},
        {"damaged", key.get(), 0, TRUE, 0, damaged, NTE_BAD_DATA},
        {"short", key.get(), 0, TRUE, 0, Bytes(pkcs1.begin(), pkcs1.end() - 1), NTE_BAD_DATA},
        {"with a hash", key.get(), 1, TRUE, 0, pkcs1, NTE_BAD_HASH},
        {"not final", key.get(), 0, FALSE, 0, pkcs1, NTE_BAD_FLAGS},
        {"other flags", key.get(), 0, TRUE, 0x1000, pkcs1, NTE_BAD_FLAGS},
        {"unknown key", key.get() + 1, 0, TRUE, 0, pkcs1, NTE_BAD_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because CryptDecrypt works in the caller's buffer and the table is const.
        Bytes data = c.data;
        DWORD size = static_cast<DWORD>(data.size());
        EXPECT_FALSE(CryptDecrypt(c.key, c.hash, c.final, c.flags, data.data(), &size));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

} // namespace
