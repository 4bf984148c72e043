// From a certificate's key-provider link to its container and private key.
#include "tests/support/keys_fixture.h"

#include "tests/support/pfx_fixture.h"
#include "tests/support/test_certificates.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/provider/key_container_link.h"

using namespace lz::test;

namespace {

// The label and provider are fixed here, so the tests below vary nothing but whether the key may
// be exported.
LinkedCertificate MakeLinked(bool exportable)
{
    return MakeLinkedCertificate("linked", exportable, MS_ENHANCED_PROV_W);
}

TEST(KeyLink, AcquiresTheLinkedContainerAndGivesItsKey)
{
    // A key that may not be exported must still be acquired and handed over, so both kinds go
    // through the same checks.
    for (bool exportable : {true, false}) {
        LinkedCertificate linked = MakeLinked(exportable);
        HCRYPTPROV provider = 0;
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        // The compare flag makes the call succeed only if the container's public key matches the
        // certificate's, not merely because the link names an existing container.
        ASSERT_TRUE(CryptAcquireCertificatePrivateKey(linked.certificate.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                      &provider, &keySpec, &callerFree))
            << std::hex << GetLastError();
        // The caller has to release this handle, as callerFree confirms below. It gets its owner
        // before the checks so that a failed one cannot leak it.
        lz::ProviderPtr owned(provider);
        EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
        EXPECT_TRUE(callerFree);

        // This path takes only the certificate and follows the link itself. The exportable flag is
        // reported beside the key, and a false one does not withhold the key object.
        std::optional<lz::CertificateKey> key = lz::CertificatePrivateKey(linked.certificate.get());
        ASSERT_TRUE(key);
        EXPECT_EQ(key->exportable, exportable);
        EXPECT_EQ(EVP_PKEY_get_bits(key->key.get()), 1024);
    }
}

TEST(KeyLink, FailsWithoutALinkAfterDeletionAndForAnotherKey)
{
    const Bytes unlinkedDer = MakeCertificate("no link");
    lz::CertContextPtr unlinked(
        CertCreateCertificateContext(X509_ASN_ENCODING, unlinkedDer.data(), static_cast<DWORD>(unlinkedDer.size())));
    // The failing calls below share this variable. None of them is expected to yield a handle, so
    // nothing releases it.
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(unlinked.get(), 0, nullptr, &provider, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

    // A link to a container whose key is not the certificate's.
    LinkedCertificate linked = MakeLinked(true);
    {
        // The inner scope closes this handle before the link is followed again, so the lookup has
        // to work from what the container holds.
        HCRYPTPROV opened = 0;
        ASSERT_TRUE(CryptAcquireContextW(&opened, linked.container.c_str(), nullptr, PROV_RSA_FULL, 0));
        lz::ProviderPtr owned(opened);
        // The upper 16 bits of the flags carry the key length, so 512u << 16 asks for 512 bits.
        // The new exchange key takes the place of the linked one, while the certificate keeps its
        // old public key.
        ASSERT_TRUE(CryptGenKey(owned.get(), AT_KEYEXCHANGE, 512u << 16, nullptr));
    }
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(linked.certificate.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                                   &provider, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
    // No compare flag can be passed here, yet the same error is expected: this function has to
    // notice the mismatch by itself.
    EXPECT_FALSE(lz::CertificatePrivateKey(linked.certificate.get()));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);

    HCRYPTPROV deleted = 0;
    // With CRYPT_DELETEKEYSET the call gives back no usable handle, so deleted is not released.
    ASSERT_TRUE(CryptAcquireContextW(&deleted, linked.container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    // The compare flag is left out, so the error can come only from the missing container and not
    // from the mismatch made above.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(linked.certificate.get(), 0, nullptr, &provider, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    EXPECT_FALSE(lz::CertificatePrivateKey(linked.certificate.get()));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(KeyLink, AnImportedKeyPairIsStoredAsIfGenerated)
{
    const std::u16string name = FreshContainerName("imported");
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), name.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    PkeyPtr imported(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
    // The last argument stores the pair as not exportable, which is read back through the second
    // handle below.
    ASSERT_TRUE(lz::StoreKeyPair(provider.get(), AT_KEYEXCHANGE, imported.get(), false));

    lz::ProviderPtr reopened;
    ASSERT_TRUE(CryptAcquireContextW(reopened.put(), name.c_str(), nullptr, PROV_RSA_FULL, 0));
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(reopened.get(), AT_KEYEXCHANGE, key.put()));
    // It starts as true so that the false expected below must have been written by KeyPairOf.
    bool exportable = true;
    lz::crypt::EvpPkeyPtr stored = lz::KeyPairOf(key.get(), &exportable);
    EXPECT_EQ(EVP_PKEY_eq(stored.get(), imported.get()), 1);
    EXPECT_FALSE(exportable);

    // Only private keys go in: RSA ones, and EC ones of the curves the provider keeps.
    PkeyPtr publicOnly = PublicKeyOf(ExportedPublicKeyDer(reopened.get(), AT_KEYEXCHANGE));
    // The signature slot is still empty during these refusals. This key fails because it has no
    // private half.
    EXPECT_FALSE(lz::StoreKeyPair(provider.get(), AT_SIGNATURE, publicOnly.get(), true));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    // This one is a complete EC private key, so the error names the algorithm and not the key:
    // only its curve is refused.
    PkeyPtr otherCurve(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1"));
    EXPECT_FALSE(lz::StoreKeyPair(provider.get(), AT_SIGNATURE, otherCurve.get(), true));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    PkeyPtr ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    EXPECT_FALSE(lz::StoreKeyPair(provider.get(), AT_SIGNATURE, ed25519.get(), true));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    // The slot that refused three keys takes this one, which shows that the refusals were due to
    // the keys.
    ASSERT_TRUE(lz::StoreKeyPair(provider.get(), AT_SIGNATURE, TestKey(0), true));
    lz::KeyPtr curve;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), AT_SIGNATURE, curve.put()));
    EXPECT_EQ(EVP_PKEY_eq(lz::KeyPairOf(curve.get()).get(), TestKey(0)), 1);
}

} // namespace
