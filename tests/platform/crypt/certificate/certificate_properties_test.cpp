/*
 * Sets, reads, enumerates and removes properties on certificate contexts, and checks which copies
 * of a certificate see a change. Values go in through CertSetCertificateContextProperty or
 * lz::SetKeyProviderInfo and come back through the sizing-then-filling call or the lz helpers, so
 * the two interfaces are checked against each other. Contexts parsed from DER stand alone, while
 * contexts obtained from a store share the properties of the store's copy. The persistence test
 * closes its store before reopening it, because only then does a read show what was really kept.
 */
#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace lz::test;

// The result only borrows: it points into both strings and at param, so these must outlive it and
// must not be resized. The strings are taken as non-const because the structure's members are
// mutable pointers. A null param gives a count of 0 along with the null array.
CRYPT_KEY_PROV_INFO LinkOf(std::u16string& container, std::u16string& provider, CRYPT_KEY_PROV_PARAM* param)
{
    return CRYPT_KEY_PROV_INFO{container.data(), provider.data(), 1, 0x20, param ? 1u : 0u, param, AT_SIGNATURE};
}

TEST(CertificateProperties, KeyProviderLinkInTwoCalls)
{
    const auto context = Parse(MakeCertificate("Linked"));
    std::u16string container = u"{C0FFEE}-容器";
    std::u16string provider = u"LumenaZem Software Provider";
    BYTE paramBytes[] = {1, 2, 3};
    CRYPT_KEY_PROV_PARAM param{7, paramBytes, 3, 9};
    const CRYPT_KEY_PROV_INFO link = LinkOf(container, provider, &param);
    ASSERT_TRUE(CertSetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &link));

    DWORD size = 0;
    // With a null buffer the call only reports the size. That must exceed the bare structure,
    // since the strings and the parameter bytes are stored behind it in the same buffer.
    ASSERT_TRUE(CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    ASSERT_GT(size, sizeof(CRYPT_KEY_PROV_INFO));
    std::vector<BYTE> tooSmall(size - 1);
    // One byte short is the tightest failing case. The call must refuse with ERROR_MORE_DATA and
    // overwrite the offered size with the needed one, so that a caller can retry without a
    // separate sizing call.
    DWORD offered = size - 1;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, tooSmall.data(), &offered));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(offered, size);

    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    // The pointers in this structure lead back into buffer, so it can be read only while buffer is
    // alive and unmoved.
    const auto* read = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(std::u16string(read->pwszContainerName), container);
    EXPECT_EQ(std::u16string(read->pwszProvName), provider);
    EXPECT_EQ(read->dwProvType, 1u);
    EXPECT_EQ(read->dwFlags, 0x20u);
    EXPECT_EQ(read->dwKeySpec, AT_SIGNATURE);
    ASSERT_EQ(read->cProvParam, 1u);
    EXPECT_EQ(read->rgProvParam[0].dwParam, 7u);
    EXPECT_EQ(read->rgProvParam[0].dwFlags, 9u);
    EXPECT_EQ(std::vector<BYTE>(read->rgProvParam[0].pbData, read->rgProvParam[0].pbData + 3),
              std::vector<BYTE>(paramBytes, paramBytes + 3));
    // Everything it points at lies inside the caller's buffer.
    const auto* end = buffer.data() + buffer.size();
    // The + 1 counts the terminating zero, in char16_t units, so the whole string including its
    // end must fit before the buffer's end.
    EXPECT_TRUE(reinterpret_cast<const BYTE*>(read->pwszProvName) > buffer.data() &&
                reinterpret_cast<const BYTE*>(read->pwszProvName + provider.size() + 1) <= end);

    const auto owned = lz::GetKeyProviderInfo(context.get());
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->containerName, container);
    EXPECT_EQ(owned->keySpec, AT_SIGNATURE);
}

TEST(CertificateProperties, HashFriendlyNameAndOtherIds)
{
    const auto context = Parse(MakeCertificate("Props"));
    // No hash was set on this context, so the value has to be worked out from the certificate
    // itself.
    auto hash = lz::GetCertificateProperty(context.get(), CERT_SHA1_HASH_PROP_ID);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(std::equal(hash->begin(), hash->end(), lz::CertificateSha1(context.get()).begin()));
    // The blob points at hash's own bytes and does not copy them. Setting the true hash is
    // accepted; flipping one bit through hash below changes what the same blob offers, and that
    // must be refused.
    CRYPT_DATA_BLOB other{static_cast<DWORD>(hash->size()), hash->data()};
    EXPECT_TRUE(CertSetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID, 0, &other));
    (*hash)[0] ^= 1;
    SetLastError(0);
    EXPECT_FALSE(CertSetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID, 0, &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));

    std::u16string friendly = u"我的证书";
    // The size is in bytes and includes the terminator: four characters give (4 + 1) * 2 = 10.
    // Without the terminator, building a string from the read bytes further down would run past
    // their end.
    CRYPT_DATA_BLOB name{static_cast<DWORD>((friendly.size() + 1) * 2), reinterpret_cast<BYTE*>(friendly.data())};
    ASSERT_TRUE(CertSetCertificateContextProperty(context.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &name));
    const auto readName = lz::GetCertificateProperty(context.get(), CERT_FRIENDLY_NAME_PROP_ID);
    ASSERT_TRUE(readName);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(readName->data())), friendly);

    CRYPT_DATA_BLOB value = Blob("arbitrary");
    ASSERT_TRUE(CertSetCertificateContextProperty(context.get(), 0x8001, 0, &value));
    EXPECT_EQ(PropertyText(context.get(), 0x8001), "arbitrary");
    // Enumeration starts from 0, takes the previous id for each next step and ends by returning 0.
    // The SHA-1 id does not appear, though it was read and set above. The friendly name was set
    // first and also has the lower number, so either ordering would pass here.
    EXPECT_EQ(CertEnumCertificateContextProperties(context.get(), 0), CERT_FRIENDLY_NAME_PROP_ID);
    EXPECT_EQ(CertEnumCertificateContextProperties(context.get(), CERT_FRIENDLY_NAME_PROP_ID), 0x8001u);
    EXPECT_EQ(CertEnumCertificateContextProperties(context.get(), 0x8001), 0u);

    // A null value removes the property; the sizing call afterwards must say it is not found
    // instead of reporting a size of 0.
    ASSERT_TRUE(CertSetCertificateContextProperty(context.get(), 0x8001, 0, nullptr));
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(context.get(), 0x8001, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_FALSE(lz::GetKeyProviderInfo(context.get()));
}

TEST(CertificateProperties, PersistWithTheStoresCopy)
{
    const auto source = Parse(MakeCertificate("Persisted"));
    {
        // The inner block ends the life of the store and of the contexts taken from it, so the
        // reopened store has to load from what was persisted.
        const auto store = OpenSystem(u"PropertyStore");
        ASSERT_TRUE(store);
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), source.get(), CERT_STORE_ADD_NEW, &stored));
        // The context handed out by the add call is the caller's to free. It refers to the store's
        // copy, not to source, so properties set on it reach the store.
        const lz::CertContextPtr copy(stored);
        CRYPT_DATA_BLOB kept = Blob("kept");
        CRYPT_DATA_BLOB memoryOnly = Blob("memory only");
        ASSERT_TRUE(CertSetCertificateContextProperty(copy.get(), 0x8001, 0, &kept));
        // The flag keeps this value in memory: other contexts of the open store see it, but it
        // must be gone after reopening, unlike 0x8001.
        ASSERT_TRUE(CertSetCertificateContextProperty(copy.get(), 0x8002, CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG,
                                                      &memoryOnly));
        lz::KeyProviderInfo link;
        link.containerName = u"container-1";
        link.providerName = u"Provider";
        link.providerType = 1;
        link.keySpec = AT_KEYEXCHANGE;
        ASSERT_TRUE(lz::SetKeyProviderInfo(copy.get(), link));
        // Another context of the same copy sees the change at once.
        const lz::CertContextPtr again(CertEnumCertificatesInStore(store.get(), nullptr));
        EXPECT_EQ(PropertyText(again.get(), 0x8002), "memory only");
        // The source context was copied, not changed.
        EXPECT_EQ(PropertyText(source.get(), 0x8001), "<none>");
    }
    const auto reopened = OpenSystem(u"PropertyStore", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(reopened);
    // Passing null starts the enumeration at the first certificate, which is the only one this
    // test added.
    const lz::CertContextPtr read(CertEnumCertificatesInStore(reopened.get(), nullptr));
    ASSERT_TRUE(read);
    EXPECT_EQ(PropertyText(read.get(), 0x8001), "kept");
    EXPECT_EQ(PropertyText(read.get(), 0x8002), "<none>");
    const auto link = lz::GetKeyProviderInfo(read.get());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->containerName, u"container-1");
    EXPECT_EQ(link->keySpec, AT_KEYEXCHANGE);

    // A read-only store takes no property.
    CRYPT_DATA_BLOB refused = Blob("refused");
    SetLastError(0);
    // The property already exists, so this would be an overwrite. It must fail and also leave the
    // old value readable, which the last check confirms.
    EXPECT_FALSE(CertSetCertificateContextProperty(read.get(), 0x8001, 0, &refused));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(PropertyText(read.get(), 0x8001), "kept");
}

TEST(CertificateProperties, CopiedIntoAnotherStoreWithTheCertificate)
{
    const auto source = Parse(MakeCertificate("Carried"));
    CRYPT_DATA_BLOB value = Blob("carried");
    ASSERT_TRUE(CertSetCertificateContextProperty(source.get(), 0x8001, 0, &value));
    const auto memory = OpenMemory();
    PCCERT_CONTEXT stored = nullptr;
    // The property was set on a context that belongs to no store, and adding the certificate has
    // to carry it across.
    ASSERT_TRUE(CertAddCertificateContextToStore(memory.get(), source.get(), CERT_STORE_ADD_REPLACE_EXISTING, &stored));
    const lz::CertContextPtr copy(stored);
    EXPECT_EQ(PropertyText(copy.get(), 0x8001), "carried");
    // Each copy has its own properties from then on.
    CRYPT_DATA_BLOB changed = Blob("changed");
    ASSERT_TRUE(CertSetCertificateContextProperty(copy.get(), 0x8001, 0, &changed));
    EXPECT_EQ(PropertyText(source.get(), 0x8001), "carried");
}

} // namespace
