// Issuers a chain lacks, fetched from the caIssuers address of the certificate that
// names them on a loopback server, then taken from the user's cache; never a root.
#include "tests/platform/crypt/chain/chain_fixture.h"
#include "tests/platform/crypt/chain/loopback_http_server.h"
#include "tests/support/keys_fixture.h"

#include "platform/crypt/chain/internal/issuer_retrieval.h"

#include <fstream>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace {

using namespace lz::test;
using Server = LoopbackHttpServer;

constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;

// A certificates-only PKCS#7 bundle, as authorities serve them (.p7c).
std::vector<std::uint8_t> BundleOf(const std::vector<std::vector<std::uint8_t>>& certificates)
{
    // The type has to be set before the content, since PKCS7_content_new fills a slot of the
    // signed structure. No signer is added: the bundle serves only to carry certificates.
    lz::Pkcs7Ptr bundle(PKCS7_new());
    PKCS7_set_type(bundle.get(), NID_pkcs7_signed);
    PKCS7_content_new(bundle.get(), NID_pkcs7_data);
    for (const auto& der : certificates) {
        // d2i_X509 moves the pointer it is given past what it read, so it works on a copy.
        const unsigned char* p = der.data();
        const lz::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        // The bundle takes a reference of its own, so the local pointer may release the
        // certificate at the end of each round.
        PKCS7_add_certificate(bundle.get(), certificate.get());
    }
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer and the caller must release it, which is why the
    // bytes are copied before OPENSSL_free.
    const int length = i2d_PKCS7(bundle.get(), &out);
    std::vector<std::uint8_t> bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// Trusts the root but leaves the intermediate out of the stores, so a chain can be completed only
// by fetching or by the cache. Tests call EndNaming with a server's address and pass the result to
// ChainErrors.
class IssuerFetch : public ChainTest {
protected:
    // The root trusted, the intermediate in no store.
    void SetUp() override
    {
        // Has to come first: it points the store folders at a new profile, and adding the root
        // earlier would write to whichever profile was set before.
        ChainTest::SetUp();
        AddTo(u"ROOT", kUser, root_der_);
    }
    // The end certificate naming url as its issuer's address.
    lz::CertContextPtr EndNaming(const std::string& url)
    {
        // Works on a copy of the specification, so several end certificates with different
        // addresses can be made in one test without collecting extensions.
        CertificateSpec end = h_.end;
        end.extensions.push_back({"authorityInfoAccess", "caIssuers;URI:" + url});
        return Parse(MakeCertificate(end));
    }
    // Must stay declared before the two DER members, which are initialised from it in declaration
    // order.
    Hierarchy h_;
    const std::vector<std::uint8_t> root_der_ = MakeCertificate(h_.root);
    const std::vector<std::uint8_t> intermediate_ = MakeCertificate(h_.intermediate);
};

struct AnswerCase {
    const char* name;
    std::vector<std::uint8_t> (*answer)(const std::vector<std::uint8_t>& intermediate,
                                        const std::vector<std::uint8_t>& root);
};

// The three forms an answer may take. The bundle puts the root before the intermediate, so taking
// the first certificate without checking that it is the issuer would not complete the chain.
const AnswerCase kAnswers[] = {
    {"DER", [](const auto& intermediate, const auto&) { return intermediate; }},
    {"PKCS7 bundle", [](const auto& intermediate, const auto& root) { return BundleOf({root, intermediate}); }},
    {"PEM", [](const auto& intermediate, const auto&) {
         const std::string pem = PemOf(intermediate, "CERTIFICATE");
         return std::vector<std::uint8_t>(pem.begin(), pem.end());
     }},
};

class IssuerAnswers : public IssuerFetch, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(IssuerAnswers, CompleteTheChainThenComeFromTheCacheWithTheServerStopped)
{
    Server server(Server::Mode::Serve, GetParam().answer(intermediate_, root_der_));
    const auto end = EndNaming(server.Url("/ca.crt"));
    DWORD elements = 0;
    EXPECT_EQ(ChainErrors(end.get(), 0, HCCE_CURRENT_USER, &elements), 0u);
    EXPECT_EQ(elements, 3u);
    // One request is enough: the intermediate is fetched, and its own issuer is already in the
    // ROOT store.
    EXPECT_EQ(server.Requests(), 1);
    // With the server gone, the same result can come only from what the first chain cached.
    server.Stop();
    EXPECT_EQ(ChainErrors(end.get(), 0, HCCE_CURRENT_USER, &elements), 0u);
    EXPECT_EQ(elements, 3u);
    // A fetched issuer is no store's: the "CA" store is as it was.
    const lz::CertStorePtr ca = OpenSystem(u"CA", kUser | CERT_STORE_READONLY_FLAG);
    EXPECT_TRUE(Names(ca.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, IssuerAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& test) { return CaseName(test.param.name); });

TEST_F(IssuerFetch, OfflineNothingIsFetched)
{
    Server server(Server::Mode::Serve, intermediate_);
    const auto end = EndNaming(server.Url("/ca.crt"));
    // The profile is new, so the cache cannot supply the intermediate either. The address is
    // usable, and the request count of 0 shows it was not even tried.
    EXPECT_EQ(ChainErrors(end.get(), CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY), CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(server.Requests(), 0);
}

TEST_F(IssuerFetch, AFetchedRootIsNeverTrusted)
{
    // The intermediate's own address serves a self-signed root that no store holds.
    Hierarchy other;
    other.root = CaSpec("Stranger Root", "", 3, 3);
    // Has the same name and key as the usual intermediate, so the end certificate verifies under
    // it, but it is issued by the stranger's root instead of the trusted one.
    other.intermediate = CaSpec("Test Intermediate", "Stranger Root", 1, 3);
    Server rootServer(Server::Mode::Serve, MakeCertificate(other.root));
    other.intermediate.extensions.push_back({"authorityInfoAccess", "caIssuers;URI:" + rootServer.Url("/root.crt")});
    Server server(Server::Mode::Serve, MakeCertificate(other.intermediate));
    const auto end = EndNaming(server.Url("/ca.crt"));
    DWORD elements = 0;
    EXPECT_EQ(ChainErrors(end.get(), 0, HCCE_CURRENT_USER, &elements), CERT_TRUST_IS_UNTRUSTED_ROOT);
    // Three elements and one request show that the root was fetched and used to complete the
    // chain; the status differs from a partial chain because only trust is withheld.
    EXPECT_EQ(elements, 3u);
    EXPECT_EQ(rootServer.Requests(), 1);
}

TEST_F(IssuerFetch, OnlyHttpAddressesAndOnlyRealIssuersAreTaken)
{
    // A file of this machine, and an answer that is a stranger's certificate.
    const std::string file = root_ + "/ca.der";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(intermediate_.data()),
                                                static_cast<std::streamsize>(intermediate_.size()));
    // The file holds the right intermediate, so the chain would be complete if the address were
    // followed. Being partial shows that the scheme is refused, not the content.
    EXPECT_EQ(ChainErrors(EndNaming("file://" + file).get()), CERT_TRUST_IS_PARTIAL_CHAIN);
    // Signed by the trusted root, yet its name is not the issuer the end certificate gives. The
    // single request below shows that the answer was received and then turned down.
    Server server(Server::Mode::Serve, MakeCertificate(CaSpec("Someone Else", "Test Root", 3, 0)));
    EXPECT_EQ(ChainErrors(EndNaming(server.Url("/ca.crt")).get()), CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(server.Requests(), 1);
}

TEST(IssuerAnswer, BytesThatAreNoCertificateGiveNone)
{
    // Nothing at all, bytes that are neither DER nor PEM, and a PEM opening line without body or
    // end: each must give an empty list, not an error the caller has to handle.
    for (const std::string& text : {std::string(), std::string("garbage"), std::string("-----BEGIN PKCS7-----\n")})
        EXPECT_TRUE(lz::crypt::ParseIssuerAnswer({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
                        .empty());
    // Twelve copies of one certificate. The size can equal the limit only if that limit is at most
    // 12 and identical certificates are counted separately, so raising it past 12 or merging
    // duplicates means changing this test.
    std::vector<std::vector<std::uint8_t>> many(12, MakeCertificate("Many"));
    EXPECT_EQ(lz::crypt::ParseIssuerAnswer(BundleOf(many)).size(), lz::crypt::kMaxIssuersPerAnswer);
}

} // namespace
