// Revocation of the end certificate: lists in the stores, from file:// and http://
// distribution points, the user's cache, and lists that cannot be used.
#include "tests/platform/crypt/chain/chain_fixture.h"
#include "tests/platform/crypt/chain/loopback_http_server.h"

#include <chrono>
#include <fstream>

namespace {

using namespace lz::test;
using Server = LoopbackHttpServer;

// Builds a root, an intermediate and an end certificate, offers a revocation list through a store,
// a file or a local HTTP server, and compares the error bits of the resulting chain with the
// expected ones. ListOf describes lists around the fixed time kNow for the store cases;
// CurrentList moves them to the real clock for the tests that go through ChainErrors, which takes
// no time. Install encodes the end certificate, so its fields must be set before. CachedLists then
// tells whether a download left anything in the user's cache.
constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;
constexpr DWORD kCheck = CERT_CHAIN_REVOCATION_CHECK_END_CERT;
// Both bits are expected together when no usable list is found. The tests compare for equality, so
// one bit alone would fail.
constexpr DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
constexpr std::int64_t kNow = 1700000000; // 2023, inside every default validity

CrlSpec ListOf(const std::string& issuer, int signer, bool revokesEnd)
{
    CrlSpec spec;
    spec.issuer = {{"CN", issuer}};
    spec.signer = TestKey(signer);
    spec.thisUpdate = kNow - 86400;
    spec.nextUpdate = kNow + 10 * 365 * 86400LL;
    // One of these two serials has to be the end certificate's for the revoked cases to hold;
    // without them the list is empty.
    if (revokesEnd) spec.revoked = {{0x07}, {0x42}};
    return spec;
}

class Revocation : public ChainTest {
protected:
    // Root and intermediate in place; the end certificate with the given points.
    lz::CertContextPtr Install(Hierarchy& h, const std::string& distributionPoint = {})
    {
        // The issuers go into the user's stores, while the end certificate is only parsed and
        // handed to the chain call by the test.
        AddTo(u"ROOT", kUser, MakeCertificate(h.root));
        AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
        // This changes the caller's hierarchy, so a second Install of the same one with a point
        // would carry the extension twice.
        if (!distributionPoint.empty())
            h.end.extensions.push_back({"crlDistributionPoints", "URI:" + distributionPoint});
        return Parse(MakeCertificate(h.end));
    }
    std::size_t CachedLists() const
    {
        const std::string folder = root_ + "/user/lumenazem/crlcache";
        std::size_t count = 0;
        std::error_code ignored;
        // With an error code given, a folder that does not exist yields no entries instead of
        // throwing, so the count is 0 before anything was cached.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            (void)entry;
            ++count;
        }
        return count;
    }
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const std::string path = root_ + "/" + name;
        // The stream is a temporary: it is closed at the end of this statement, so the bytes are
        // written out before the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

struct StoreCase {
    const char* name;
    bool addList;
    // A function instead of a finished list, so the list is made only when its case runs; null
    // where addList is false.
    CrlSpec (*list)();
    bool endExpired;
    DWORD flags;
    DWORD expected;
};

const StoreCase kStoreCases[] = {
    {"revoked", true, [] { return ListOf("Test Intermediate", 1, true); }, false, kCheck, CERT_TRUST_IS_REVOKED},
    {"revoked without the check", true, [] { return ListOf("Test Intermediate", 1, true); }, false, 0, 0},
    {"not listed", true, [] { return ListOf("Test Intermediate", 1, false); }, false, kCheck, 0},
    {"revoked and expired", true, [] { return ListOf("Test Intermediate", 1, true); }, true, kCheck,
     CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_TIME_VALID},
    {"no list", false, nullptr, false, kCheck, kUnknown},
    {"bad signature", true, [] { return ListOf("Test Intermediate", 3, true); }, false, kCheck, kUnknown},
    {"wrong issuer", true, [] { return ListOf("Test Root", 0, true); }, false, kCheck, kUnknown},
    {"past its next update", true,
     [] {
         CrlSpec spec = ListOf("Test Intermediate", 1, true);
         // Both ends of the window lie before kNow, twenty and ten days back, so only the age of
         // the list rules it out.
         spec.thisUpdate = kNow - 20 * 86400, spec.nextUpdate = kNow - 10 * 86400;
         return spec;
     },
     false, kCheck, kUnknown},
    {"not yet issued", true,
     [] {
         CrlSpec spec = ListOf("Test Intermediate", 1, true);
         // Starts a day after kNow while nextUpdate stays ten years ahead, so the start alone
         // rules the list out.
         spec.thisUpdate = kNow + 86400;
         return spec;
     },
     false, kCheck, kUnknown},
};

class StoreLists : public Revocation, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreLists, EndCertificateStatus)
{
    const StoreCase& c = GetParam();
    Hierarchy h;
    // Has to precede Install, which encodes the dates.
    if (c.endExpired) h.end.notBefore = kYear2000, h.end.notAfter = kYear2001;
    const auto end = Install(h);
    if (c.addList) AddCrlTo(u"CA", kUser, MakeCrl(c.list()));
    const FILETIME now = lz::FileTimeFromUnixTime(kNow);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, end.get(), &now, nullptr, nullptr, c.flags, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.expected) << c.name;
    // Only the end certificate is checked.
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[1]->TrustStatus.dwErrorStatus, 0u);
    CertFreeCertificateChain(chain);
}

// gtest allows no spaces in test names, so the labels of the table go through CaseName.
INSTANTIATE_TEST_SUITE_P(Lists, StoreLists, ::testing::ValuesIn(kStoreCases),
                         [](const auto& testCase) { return CaseName(testCase.param.name); });

// The verdict with revocation checked: "revocation unknown" only when revocation is
// the chain's only problem. A chain that does not hold (names that do not chain, a
// path too long, no root, an issuer that is no authority) is not trusted, and
// revoked and expired keep their places above it.
struct VerdictCase {
    const char* name;
    void (*change)(Hierarchy&);
    bool rootInRoot;
    bool revokingList;
    DWORD expected;
    bool belowPathLengthZero = false; // the intermediate issued by one with pathlen:0
};

const VerdictCase kVerdictCases[] = {
    {"no list, chain good", [](Hierarchy&) {}, true, false, 0x800B010E},
    {"issuer name matches no authority", [](Hierarchy& h) { h.end.issuer = lz::test::Name{{"CN", "Test Intermediat"}}; },
     true, false, 0x800B010A},
    {"issuer name in another order",
     [](Hierarchy& h) {
         h.intermediate.subject = {{"O", "Test"}, {"CN", "Test Intermediate"}};
         h.end.issuer = lz::test::Name{{"CN", "Test Intermediate"}, {"O", "Test"}};
     },
     true, false, 0x800B010A},
    {"path length exceeded", [](Hierarchy& h) { h.intermediate.issuer = lz::test::Name{{"CN", "Upper"}}; }, true,
     false, 0x800B010A, true},
    {"no root anywhere", [](Hierarchy&) {}, false, false, 0x800B010A},
    {"issuer without the CA flag", [](Hierarchy& h) { h.intermediate.extensions = {{"keyUsage", "keyCertSign"}}; },
     true, false, 0x800B010A},
    {"issuer without keyCertSign",
     [](Hierarchy& h) {
         h.intermediate.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,cRLSign"}};
     },
     true, false, 0x800B010A},
    {"revoked, no root", [](Hierarchy&) {}, false, true, 0x800B010C},
    {"expired, no root", [](Hierarchy& h) { h.end.notBefore = kYear2000, h.end.notAfter = kYear2001; }, false, false,
     0x800B0101},
};

class Verdicts : public Revocation, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, RevocationUnknownOnlyWhenNothingElseIsWrong)
{
    const VerdictCase& c = GetParam();
    Hierarchy h;
    c.change(h);
    AddTo(c.rootInRoot ? u"ROOT" : u"AddressBook", kUser, MakeCertificate(h.root));
    if (c.belowPathLengthZero) {
        CertificateSpec upper = CaSpec("Upper", "Test Root", 3, 0);
        upper.extensions[0].second = "critical,CA:TRUE,pathlen:0";
        AddTo(u"CA", kUser, MakeCertificate(upper));
        h.intermediate.signer = TestKey(3);
    }
    AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
    if (c.revokingList) AddCrlTo(u"CA", kUser, MakeCrl(ListOf("Test Intermediate", 1, true)));
    const auto end = Parse(MakeCertificate(h.end));
    const FILETIME now = lz::FileTimeFromUnixTime(kNow);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, end.get(), &now, nullptr, nullptr, kCheck, nullptr, &chain));
    EXPECT_EQ(lz::ChainVerdict(chain->TrustStatus.dwErrorStatus), c.expected)
        << std::hex << chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
}

INSTANTIATE_TEST_SUITE_P(Chains, Verdicts, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& testCase) { return CaseName(testCase.param.name); });

// With the current time: lists made around "now".
CrlSpec CurrentList(bool revokesEnd, int signer = 1)
{
    CrlSpec spec = ListOf("Test Intermediate", signer, revokesEnd);
    spec.thisUpdate = std::time(nullptr) - 3600;
    spec.nextUpdate = std::time(nullptr) + 7 * 86400;
    return spec;
}

TEST_F(Revocation, FileDistributionPointIsReadAndNotCached)
{
    Hierarchy h;
    const std::string path = WriteFile("list.crl", MakeCrl(CurrentList(true)));
    const auto end = Install(h, "file://" + path);
    EXPECT_EQ(ChainErrors(end.get(), kCheck), CERT_TRUST_IS_REVOKED);
    EXPECT_EQ(CachedLists(), 0u);
    // With the file gone the status falls back to unknown, which shows that no copy of the first
    // read was used.
    std::filesystem::remove(path);
    EXPECT_EQ(ChainErrors(end.get(), kCheck), kUnknown);
    // Not a regular file, another host, another scheme: all unreachable.
    for (const std::string& point : {std::string("file:///dev/zero"), std::string("file://elsewhere") + path,
                                     std::string("ldap://127.0.0.1/cn=list"), std::string("https://127.0.0.1:1/x")}) {
        Hierarchy other;
        other.end.subject = {{"CN", "Elsewhere " + point}};
        // gtest runs SetUp once per test, so the loop calls it again itself for each point.
        ChainTest::SetUp();
        const auto elsewhere = Install(other, point);
        EXPECT_EQ(ChainErrors(elsewhere.get(), kCheck), kUnknown) << point;
    }
}

TEST_F(Revocation, HttpListIsCachedUntilItsNextUpdate)
{
    lz::SetUrlRetrievalTimeout(std::chrono::milliseconds(3000));
    Server server(Server::Mode::Serve, MakeCrl(CurrentList(true)));
    Hierarchy h;
    const auto end = Install(h, server.Url("/intermediate.crl"));
    // Has to come first, while the cache is empty: a cache-only check may not reach the server,
    // and the full check below fills the cache.
    EXPECT_EQ(ChainErrors(end.get(), kCheck | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY), kUnknown);
    EXPECT_EQ(server.Requests(), 0);
    EXPECT_EQ(ChainErrors(end.get(), kCheck), CERT_TRUST_IS_REVOKED);
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(CachedLists(), 1u);
    // With the server stopped, the revoked answers that follow have to come from the cache.
    server.Stop();
    EXPECT_EQ(ChainErrors(end.get(), kCheck), CERT_TRUST_IS_REVOKED);
    EXPECT_EQ(ChainErrors(end.get(), kCheck | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY), CERT_TRUST_IS_REVOKED);
    // A list in the stores comes first: a newer one that no longer lists the certificate.
    AddCrlTo(u"CA", kUser, MakeCrl(CurrentList(false)));
    // The cached list still says revoked, so 0 shows that the list in the store decided.
    EXPECT_EQ(ChainErrors(end.get(), kCheck), 0u);
}

TEST_F(Revocation, ExpiredCachedListIsFetchedAgain)
{
    lz::SetUrlRetrievalTimeout(std::chrono::milliseconds(3000));
    CrlSpec shortLived = CurrentList(false);
    shortLived.nextUpdate = std::time(nullptr) + 60;
    Server server(Server::Mode::Serve, MakeCrl(shortLived));
    Hierarchy h;
    const auto end = Install(h, server.Url("/list.crl"));
    EXPECT_EQ(ChainErrors(end.get(), kCheck), 0u);
    EXPECT_EQ(server.Requests(), 1);
    // An hour on, the cached list is past its next update, and the address now holds
    // a newer list that revokes: that one is fetched, once, and kept.
    server.SetBody(MakeCrl(CurrentList(true)));
    const auto statusAt = [&](std::time_t at) {
        const FILETIME time = lz::FileTimeFromUnixTime(at);
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(nullptr, end.get(), &time, nullptr, nullptr, kCheck, nullptr, &chain));
        const DWORD status = chain ? chain->TrustStatus.dwErrorStatus : ~0u;
        CertFreeCertificateChain(chain);
        return status;
    };
    const std::time_t later = std::time(nullptr) + 3600;
    EXPECT_EQ(statusAt(later), static_cast<DWORD>(CERT_TRUST_IS_REVOKED));
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_EQ(statusAt(later), static_cast<DWORD>(CERT_TRUST_IS_REVOKED));
    EXPECT_EQ(server.Requests(), 2);
    // Past that list's next update too, with the server gone: nothing current is left.
    server.Stop();
    EXPECT_EQ(statusAt(std::time(nullptr) + 8 * 86400), kUnknown);
}

struct BadServerCase {
    const char* name;
    Server::Mode mode;
    // Takes the test's folder, known only at run time, which the redirect case needs for its
    // target.
    std::vector<std::uint8_t> (*body)(const std::string& folder);
};

const BadServerCase kBadServers[] = {
    {"slow", Server::Mode::Slow, [](const std::string&) { return std::vector<std::uint8_t>{}; }},
    {"huge", Server::Mode::Huge, [](const std::string&) { return std::vector<std::uint8_t>{}; }},
    {"malformed", Server::Mode::Serve,
     [](const std::string&) {
         auto der = MakeCrl(CurrentList(true));
         // The outer length still promises the ten bytes removed here, so the DER ends too early.
         der.resize(der.size() - 10);
         return der;
     }},
    {"bad signature", Server::Mode::Serve, [](const std::string&) { return MakeCrl(CurrentList(true, 3)); }},
    {"redirect to a file", Server::Mode::Redirect,
     [](const std::string& folder) {
         // The target exists and holds a list that revokes the certificate, so following the
         // redirect would give CERT_TRUST_IS_REVOKED instead of unknown.
         const std::string location = "file://" + folder + "/list.crl";
         return std::vector<std::uint8_t>(location.begin(), location.end());
     }},
};

class BadServers : public Revocation, public ::testing::WithParamInterface<BadServerCase> {};

TEST_P(BadServers, GiveUnknownStatusInTimeAndCacheNothing)
{
    WriteFile("list.crl", MakeCrl(CurrentList(true)));
    lz::SetUrlRetrievalTimeout(std::chrono::milliseconds(1000));
    Server server(GetParam().mode, GetParam().body(root_));
    Hierarchy h;
    const auto end = Install(h, server.Url("/list.crl"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ChainErrors(end.get(), kCheck), kUnknown);
    // Generous against the limit of one second, but a check that waited for a slow or endless body
    // would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(CachedLists(), 0u);
}

TEST_F(Revocation, SeveralSlowPointsShareOneTimeOut)
{
    lz::SetUrlRetrievalTimeout(std::chrono::milliseconds(1000));
    Server first(Server::Mode::Slow, {});
    Server second(Server::Mode::Slow, {});
    Hierarchy h;
    // Install takes a single point, so the extension with two is added here and Install is called
    // without one.
    h.end.extensions.push_back(
        {"crlDistributionPoints", "URI:" + first.Url("/a.crl") + ",URI:" + second.Url("/b.crl")});
    const auto end = Install(h);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ChainErrors(end.get(), kCheck), kUnknown);
    // Two separate limits of 1000 ms would add up to about 2000 ms; 1800 lies between one limit
    // and two.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1800));
    EXPECT_EQ(first.Requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, BadServers, ::testing::ValuesIn(kBadServers),
                         [](const auto& testCase) { return CaseName(testCase.param.name); });

} // namespace
