// acceptPKCS7: where each certificate of a reply goes, what happens to the
// record and the key container, and the failure sites.
#include "enroll_fixture.h"

#include "platform/crypt/provider/provider_handles.h"
#include "platform/registry/registry.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

namespace lz::test {
namespace {

// The member pointer lets one helper read any string property. The result is a copy, so it
// outlives the local string.
std::u16string Setting(CertEnroll& enroll, HRESULT (CertEnroll::*getter)(BSTR*))
{
    Bstr text;
    EXPECT_EQ((enroll.*getter)(text.out()), S_OK);
    return std::u16string(text.view());
}

// Returns the result unchecked, so the failure tests can compare it. The temporary string lives
// until the call has returned.
HRESULT Accept(CertEnroll& enroll, const Bytes& message)
{
    return enroll.acceptPKCS7(Bstr(Base64Text(message)).get());
}

// The certificate stored with the container's signature key pair, if any.
Bytes ContainerCertificate(const std::u16string& container)
{
    // Declared before the key so that it is destroyed after it: the key handle has to go before
    // the provider context it came from.
    ProviderPtr provider;
    KeyPtr key;
    // A missing container, a missing key pair and a key without a certificate all give an empty
    // result, which callers test with empty().
    if (!CryptAcquireContextW(provider.put(), container.c_str(), nullptr, PROV_RSA_FULL, 0) ||
        !CryptGetUserKey(provider.get(), AT_SIGNATURE, key.put()))
        return {};
    DWORD size = 0;
    // The first call, with no buffer, only asks for the size. The second fills the buffer and
    // reports the bytes written, to which the vector is then cut.
    if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0)) return {};
    Bytes der(size);
    if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, der.data(), &size, 0)) return {};
    der.resize(size);
    return der;
}

// One requested key pair and its certificate from a two-level authority.
struct Enrolled {
    // These initializers run in declaration order, and the intermediate is signed by the root, so
    // root has to stay above it.
    ComPtr<CertEnroll> enroll = NewEnroll();
    Authority root = MakeRoot("Accept Root");
    Authority intermediate = MakeIntermediate("Accept Intermediate", root);
    Bytes request;
    Bytes certificate;
    std::string hash;

    explicit Enrolled(long serial)
    {
        // Creating the request comes first: it yields the public key that the certificate is
        // issued for and that the record's hash is taken from.
        request = CreateRequest(*enroll.get());
        certificate = IssueForRequest(request, intermediate, serial, "Accept Subject");
        hash = RecordHash(RequestPublicKey(request));
    }
    // Asks the object that made the request, since the name belongs to the key pair created there.
    std::u16string container() { return Setting(*enroll.get(), &CertEnroll::get_ContainerName); }
    std::u16string provider() { return Setting(*enroll.get(), &CertEnroll::get_ProviderName); }
};

TEST(AcceptTest, ChainGoesIntoMyCaAndRootAndTheRecordGoes)
{
    Enrolled enrolled(100);
    const Bytes reply =
        CertificatesMessage({enrolled.certificate, enrolled.intermediate.certificate, enrolled.root.certificate});
    // Any enrollment object accepts: the record, not the object, links the two halves.
    const ComPtr<CertEnroll> other = NewEnroll();
    ASSERT_EQ(Accept(*other.get(), reply), S_OK);

    const std::optional<KeyProviderInfo> link = StoredLink(u"My", enrolled.certificate);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->containerName, enrolled.container());
    EXPECT_EQ(link->providerName, enrolled.provider());
    EXPECT_EQ(link->providerType, PROV_RSA_FULL);
    EXPECT_EQ(link->keySpec, AT_SIGNATURE);
    EXPECT_TRUE(StoreHolds(u"Ca", enrolled.intermediate.certificate));
    EXPECT_TRUE(StoreHolds(u"Root", enrolled.root.certificate));
    // The record is what sent it to "My". Without one it would have gone to "Ca", as the second
    // acceptance below shows.
    EXPECT_FALSE(StoreHolds(u"Ca", enrolled.certificate));
    EXPECT_FALSE(RecordExists(enrolled.hash));
    // WriteCertToCSP is on by default: the container keeps the certificate too.
    EXPECT_EQ(ContainerCertificate(enrolled.container()), enrolled.certificate);

    // Accepted again, the end-entity certificate has no record any more.
    ASSERT_EQ(Accept(*other.get(), reply), S_OK);
    EXPECT_TRUE(StoreHolds(u"Ca", enrolled.certificate));
    // The earlier copy in "My" keeps its link, so the certificate is now in both stores.
    EXPECT_TRUE(StoredLink(u"My", enrolled.certificate));
}

TEST(AcceptTest, WriteCertToCspOffLeavesTheContainerAlone)
{
    Enrolled enrolled(101);
    // Set on the same object that accepts below, after the request was made. The link in "My" does
    // not depend on this setting.
    ASSERT_EQ(enrolled.enroll->put_WriteCertToCSP(0), S_OK);
    ASSERT_EQ(Accept(*enrolled.enroll.get(), CertificatesMessage({enrolled.certificate})), S_OK);
    EXPECT_TRUE(StoredLink(u"My", enrolled.certificate));
    EXPECT_TRUE(ContainerCertificate(enrolled.container()).empty());
}

// Twelve roots go in: positions 0 to 9 are installed, 10 and 11 are not, and the call still
// returns S_OK, so the caller is not told about the rest.
TEST(AcceptTest, OnlyTheFirstTenCertificatesAreInstalled)
{
    std::vector<Bytes> roots;
    // i % 3 cycles through three test keys. The names differ, so the twelve certificates do too.
    for (int i = 0; i < 12; ++i)
        roots.push_back(MakeRoot("Twelve " + std::to_string(i), i % 3).certificate);
    const Bytes reply = CertificatesMessage(roots);
    const std::vector<Bytes> order = MessageOrder(reply);
    ASSERT_EQ(order.size(), 12u);
    ASSERT_EQ(Accept(*NewEnroll().get(), reply), S_OK);
    // The limit counts positions in the message as read back, so the check runs over that order
    // and not over the input vector.
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(StoreHolds(u"Root", order[i]), i < 10) << i;
}

TEST(AcceptTest, ReplyWithoutCertificatesChangesNothing)
{
    // An empty certificate list counts as success, not as an error.
    EXPECT_EQ(Accept(*NewEnroll().get(), CertificatesMessage({})), S_OK);
}

TEST(AcceptTest, TextThatIsNotAMessageFailsAtSite875)
{
    const ComPtr<CertEnroll> enroll = NewEnroll();
    // The text is well-formed Base64, so the call gets past decoding and fails when the bytes are
    // parsed as a message.
    EXPECT_EQ(enroll->acceptPKCS7(Bstr(u"bm90IGEgbWVzc2FnZQ==").get()), MakeHresult(0x80081021));
    // Searching with rfind from position 0 is a prefix test. The detail code after the opening
    // parenthesis is not compared.
    EXPECT_EQ(ErrorDescription(true).rfind(u"0875:解析PKCS7错误:0x80081021(", 0), 0u) << Utf16ToUtf8(ErrorDescription());
}

TEST(AcceptTest, AnUnreadableCertificateEndsTheCallAfterTheOnesBeforeIt)
{
    Enrolled enrolled(105);
    const Authority unreadable = MakeRoot("Unreadable", 1);
    const Authority after = MakeRoot("After Unreadable", 2);
    const Bytes whole = CertificatesMessage({enrolled.certificate, unreadable.certificate, after.certificate});
    // The position matters: one certificate has to be handled before the failure and one must
    // remain after it.
    ASSERT_EQ(MessageOrder(whole)[1], unreadable.certificate);
    // The damage is done to the finished message, because CertificatesMessage parses each
    // certificate and could not add one that is unreadable.
    const Bytes reply = WithGarbledElement(whole, unreadable.certificate);
    ASSERT_FALSE(reply.empty());

    // The platform's reading error, without an error record.
    EXPECT_EQ(Accept(*enrolled.enroll.get(), reply), static_cast<HRESULT>(CRYPT_E_ASN1_EOD));
    EXPECT_EQ(ErrorDescription(), u"");
    EXPECT_TRUE(StoredLink(u"My", enrolled.certificate));
    // The first certificate was handled completely, including removal of its record, before the
    // second one failed.
    EXPECT_FALSE(RecordExists(enrolled.hash));
    EXPECT_FALSE(StoreHolds(u"Root", after.certificate));
}

TEST(AcceptTest, RecordWithATextKeySpecStopsAtSite1034)
{
    Enrolled enrolled(102);
    lz::RegistryKeyPtr record;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, RecordPath(enrolled.hash).c_str(), 0, KEY_ALL_ACCESS, record.put()),
              ERROR_SUCCESS);
    const char text[] = "2";
    // The digit is the value of AT_SIGNATURE, but stored as text where a number is expected. The
    // value exists with the wrong type, which gives site 1034; a missing one gives 1029.
    ASSERT_EQ(RegSetValueExA(record.get(), "KeySpec", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 1),
              ERROR_SUCCESS);
    record.reset();

    const Authority before = MakeRoot("Before Text KeySpec", 1);
    const Authority after = MakeRoot("After Text KeySpec", 2);
    const Bytes reply = CertificatesMessage({before.certificate, enrolled.certificate, after.certificate});
    const std::vector<Bytes> order = MessageOrder(reply);
    // The requested certificate has to sit between the two roots, so that one shows what is kept
    // and the other what is never reached.
    ASSERT_EQ(order[1], enrolled.certificate);

    EXPECT_EQ(Accept(*enrolled.enroll.get(), reply), MakeHresult(0x80081025));
    EXPECT_EQ(ErrorDescription(), u"1034:注册表配置项KeySpec错误:0x80081025(00000000)");
    EXPECT_TRUE(StoreHolds(u"Root", order[0]));
    EXPECT_FALSE(StoreHolds(u"Root", order[2]));
    EXPECT_FALSE(StoreHolds(u"My", enrolled.certificate));
    // The failure comes before the certificate is stored, and the record stays.
    EXPECT_TRUE(RecordExists(enrolled.hash));
}

// Each case removes one value and leaves the other three, so the site number in the description
// shows which lookup failed.
TEST(AcceptTest, MissingRecordValuesFailAtTheirSites)
{
    struct Case {
        const char* value;
        const char16_t* description;
    };
    const Case cases[] = {
        {"ProviderName", u"0945:注册表配置项ProviderName错误:0x80081022(00000000)"},
        {"ContainerName", u"0973:注册表配置项ContainerName错误:0x80081023(00000000)"},
        {"ProviderType", u"1001:注册表配置项ProviderType错误:0x80081024(00000000)"},
        {"KeySpec", u"1029:注册表配置项KeySpec错误:0x80081025(00000000)"},
    };
    long serial = 110;
    for (const Case& c : cases) {
        // A new key pair and record for each case, since the previous record is already lacking a
        // value.
        Enrolled enrolled(serial++);
        lz::RegistryKeyPtr record;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, RecordPath(enrolled.hash).c_str(), 0, KEY_ALL_ACCESS, record.put()),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteValueA(record.get(), c.value), ERROR_SUCCESS);
        record.reset();
        // Checking for a negative result is enough here, as the exact code is part of the
        // description compared next.
        EXPECT_LT(Accept(*enrolled.enroll.get(), CertificatesMessage({enrolled.certificate})), 0);
        EXPECT_EQ(ErrorDescription(), c.description);
        EXPECT_TRUE(RecordExists(enrolled.hash));
    }
}

TEST(AcceptTest, ContainerThatNoLongerExistsFailsAtSite1110AfterInstalling)
{
    Enrolled enrolled(103);
    // Deleted only after the request, so the record still names a container that is gone.
    DeleteContainer(enrolled.container());
    EXPECT_EQ(Accept(*enrolled.enroll.get(), CertificatesMessage({enrolled.certificate})), MakeHresult(0x80081028));
    EXPECT_EQ(ErrorDescription(), u"1110:获取证书密钥CSP错误:0x80081028(80090016)");
    // The container is opened after the store and record work, so the call reports an error
    // although the certificate is installed with its link and the record is gone.
    EXPECT_TRUE(StoredLink(u"My", enrolled.certificate));
    EXPECT_FALSE(RecordExists(enrolled.hash));
}

TEST(AcceptTest, AStoredCopyInCaIsKeptAndOneInMyIsReplaced)
{
    // An authority certificate already in "Ca" with a friendly name keeps it.
    const Authority root = MakeRoot("Kept Root");
    const Authority intermediate = MakeIntermediate("Kept Intermediate", root);
    {
        const CertStorePtr ca(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Ca"));
        ASSERT_TRUE(ca);
        // Receives the store's own copy. The friendly name must be set on that context to be kept
        // in the store.
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(ca.get(), X509_ASN_ENCODING, intermediate.certificate.data(),
                                                     static_cast<DWORD>(intermediate.certificate.size()),
                                                     CERT_STORE_ADD_NEW, &stored));
        const CertContextPtr owned(stored);
        static const char16_t name[] = u"kept";
        // The size is in bytes and includes the terminator: five units of two bytes make 10.
        CRYPT_DATA_BLOB blob{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
        ASSERT_TRUE(CertSetCertificateContextProperty(owned.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    }
    // A requested certificate already in "My" without a link gets the new copy's link.
    Enrolled enrolled(104);
    {
        const CertStorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"My"));
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my.get(), X509_ASN_ENCODING, enrolled.certificate.data(),
                                                     static_cast<DWORD>(enrolled.certificate.size()),
                                                     CERT_STORE_ADD_NEW, nullptr));
    }
    ASSERT_TRUE(StoreHolds(u"My", enrolled.certificate));
    // Confirms the starting point: the planted copy has no link, so a link found after the call
    // must come from the acceptance.
    ASSERT_FALSE(StoredLink(u"My", enrolled.certificate));

    ASSERT_EQ(Accept(*enrolled.enroll.get(), CertificatesMessage({intermediate.certificate, enrolled.certificate})),
              S_OK);
    const std::optional<KeyProviderInfo> link = StoredLink(u"My", enrolled.certificate);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->containerName, enrolled.container());
    const CertStorePtr ca(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Ca"));
    // CERT_FIND_EXISTING compares against a context, so one is built from the DER just for the
    // search.
    const CertContextPtr wanted(CertCreateCertificateContext(X509_ASN_ENCODING, intermediate.certificate.data(),
                                                             static_cast<DWORD>(intermediate.certificate.size())));
    const CertContextPtr found(
        CertFindCertificateInStore(ca.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.get(), nullptr));
    ASSERT_TRUE(found);
    // The friendly name is a property beside the certificate and not part of its DER, so it would
    // be lost if the stored copy had been replaced.
    EXPECT_TRUE(GetCertificateProperty(found.get(), CERT_FRIENDLY_NAME_PROP_ID));
}

} // namespace
} // namespace lz::test
