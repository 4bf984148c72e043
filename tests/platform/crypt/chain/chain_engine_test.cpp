// The chain engines on hierarchies made with OpenSSL: each kind of fault in the
// chain, where the engines find their roots and intermediates, and bad arguments.
#include "tests/platform/crypt/chain/chain_fixture.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace lz::test;

constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;
constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;

// One row of the fault table. The test builds a default Hierarchy, lets change alter it before
// anything is signed, then places the certificates as the two flags say. expected is the whole
// error status of the chain, so an additional bit fails the row too.
struct FaultCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need has
    // to come from the Hierarchy they are given.
    void (*change)(Hierarchy&);
    bool intermediateInCa;
    bool rootInRoot;
    DWORD expected;
    DWORD element; // the element that carries the bit
};

void NoChange(Hierarchy&) {}

// Element indexes count from the end certificate: 0 is the end, 1 the intermediate, 2 the root. In
// the broken signature row the end still names the intermediate as issuer but is signed with the
// stranger's key 3, so the issuer is found by name and only the signature fails. Without the
// intermediate the chain stops at the end certificate, which therefore carries the partial-chain
// bit itself.
const FaultCase kFaults[] = {
    {"good", NoChange, true, true, 0, 0},
    {"expired end", [](Hierarchy& h) { h.end.notBefore = kYear2000, h.end.notAfter = kYear2001; }, true, true,
     CERT_TRUST_IS_NOT_TIME_VALID, 0},
    {"expired intermediate",
     [](Hierarchy& h) { h.intermediate.notBefore = kYear2000, h.intermediate.notAfter = kYear2001; }, true, true,
     CERT_TRUST_IS_NOT_TIME_VALID, 1},
    {"untrusted root", NoChange, true, false, CERT_TRUST_IS_UNTRUSTED_ROOT, 2},
    {"broken signature", [](Hierarchy& h) { h.end.signer = TestKey(3); }, true, true, CERT_TRUST_IS_NOT_SIGNATURE_VALID,
     0},
    {"missing intermediate", NoChange, false, true, CERT_TRUST_IS_PARTIAL_CHAIN, 0},
    {"intermediate without the CA flag", [](Hierarchy& h) { h.intermediate.extensions.clear(); }, true, true,
     CERT_TRUST_INVALID_BASIC_CONSTRAINTS, 1},
    {"unknown critical extension",
     [](Hierarchy& h) {
         // The extension's content, 05 00, is a well-formed DER NULL, so the fault is that it is
         // critical and not understood, not that it cannot be parsed.
         h.end.extensions.push_back({"1.3.6.1.4.1.99999.1", "critical,DER:0500"});
     },
     true, true, CERT_TRUST_INVALID_EXTENSION, 0},
};

class ChainFaults : public ChainTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ChainFaults, StatusNamesTheFaultOnItsCertificate)
{
    const FaultCase& fault = GetParam();
    Hierarchy h;
    fault.change(h);
    const auto rootDer = MakeCertificate(h.root);
    // An untrusted root still goes into the CA store, where it can be found but gives no trust.
    // Were it in no store, the chain would break off below it and report a partial chain instead.
    AddTo(fault.rootInRoot ? u"ROOT" : u"CA", kUser, rootDer);
    if (fault.intermediateInCa) AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
    const auto end = Parse(MakeCertificate(h.end));

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(HCCE_CURRENT_USER, end.get(), nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, fault.expected) << fault.name;
    ASSERT_EQ(chain->cChain, 1u);
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    EXPECT_EQ(simple.TrustStatus.dwErrorStatus, fault.expected);
    // Asserted before indexing, because a chain that stopped early has fewer elements than the row
    // expects.
    ASSERT_GT(simple.cElement, fault.element);
    // Only the expected bits are compared here, so the element may carry others; the exact
    // comparisons are those on the chain and the simple chain above.
    EXPECT_EQ(simple.rgpElement[fault.element]->TrustStatus.dwErrorStatus & fault.expected, fault.expected);
    EXPECT_TRUE(lz::SameCertificate(simple.rgpElement[0]->pCertContext, end.get()));
    // For the good row the element checks above hold trivially with a mask of 0, so its shape is
    // verified here: three elements, ending in the self-signed root.
    if (fault.expected == 0) {
        ASSERT_EQ(simple.cElement, 3u);
        EXPECT_EQ(CommonName(simple.rgpElement[2]->pCertContext), "Test Root");
        EXPECT_TRUE(simple.rgpElement[2]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
        EXPECT_FALSE(simple.rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
    }
    CertFreeCertificateChain(chain);
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, ChainFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& testCase) { return CaseName(testCase.param.name); });

TEST_F(ChainTest, UserEngineTrustsMachineRootsAndTheMachineEngineOnlyThose)
{
    Hierarchy h;
    AddTo(u"ROOT", kMachine, MakeCertificate(h.root));
    AddTo(u"CA", kMachine, MakeCertificate(h.intermediate));
    const auto end = AddTo(u"MY", kMachine, MakeCertificate(h.end));
    EXPECT_EQ(ChainErrors(end.get(), 0, HCCE_CURRENT_USER), 0u);
    EXPECT_EQ(ChainErrors(end.get(), 0, HCCE_LOCAL_MACHINE), 0u);

    // A second hierarchy with names of its own and key 3 for its root, so that nothing in the
    // machine stores can serve as its issuer by accident.
    Hierarchy other;
    other.root = CaSpec("User Root", "", 3, 3);
    other.intermediate = CaSpec("User Intermediate", "User Root", 1, 3);
    other.end = EndSpec("User End", "User Intermediate", 1);
    AddTo(u"ROOT", kUser, MakeCertificate(other.root));
    AddTo(u"CA", kUser, MakeCertificate(other.intermediate));
    const auto userEnd = Parse(MakeCertificate(other.end));
    DWORD elements = 0;
    EXPECT_EQ(ChainErrors(userEnd.get(), 0, HCCE_CURRENT_USER, &elements), 0u);
    EXPECT_EQ(elements, 3u);
    // The machine's engine sees neither the user's root nor the user's intermediate.
    EXPECT_EQ(ChainErrors(userEnd.get(), 0, HCCE_LOCAL_MACHINE, &elements), CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(elements, 1u);
}

TEST_F(ChainTest, PathLengthOfAnIntermediateIsEnforced)
{
    Hierarchy h;
    // Replaces the basic constraints of the intermediate. A path length of 0 allows end
    // certificates directly below it but no further CA, and the second intermediate is exactly
    // such a CA.
    h.intermediate.extensions[0].second = "critical,CA:TRUE,pathlen:0";
    AddTo(u"ROOT", kUser, MakeCertificate(h.root));
    AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
    // Signed with key 1, the constrained intermediate's, so names and signatures are all in order
    // and the path length is the only fault.
    AddTo(u"CA", kUser, MakeCertificate(CaSpec("Second Intermediate", "Test Intermediate", 3, 1)));
    const auto end = Parse(MakeCertificate(EndSpec("Deep End", "Second Intermediate", 3)));
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, end.get(), nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_INVALID_BASIC_CONSTRAINTS);
    ASSERT_EQ(chain->rgpChain[0]->cElement, 4u);
    // The chain runs Deep End, Second Intermediate, Test Intermediate, Test Root. The bit belongs
    // to element 2, the certificate whose limit is exceeded, not to the CA that exceeds it.
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[2]->TrustStatus.dwErrorStatus, CERT_TRUST_INVALID_BASIC_CONSTRAINTS);
    CertFreeCertificateChain(chain);
}

// The engines keep what their stores held while the databases stay unchanged; a root
// removed by this process or by another one is no longer trusted by the next chain.
TEST_F(ChainTest, StoreChangesReachTheNextChain)
{
    Hierarchy h;
    const auto rootDer = MakeCertificate(h.root);
    const auto root = AddTo(u"ROOT", kUser, rootDer);
    AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
    const auto end = Parse(MakeCertificate(h.end));
    EXPECT_EQ(ChainErrors(end.get()), 0u);
    // Deleting frees the context it is given, even when it fails, so it gets a duplicate. root
    // stays valid and is needed again below for its hash.
    ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(root.get())));
    EXPECT_EQ(ChainErrors(end.get()), CERT_TRUST_IS_PARTIAL_CHAIN);
    // Adding the root again must restore trust, which also gives the second deletion something to
    // remove.
    AddTo(u"ROOT", kUser, rootDer);
    EXPECT_EQ(ChainErrors(end.get()), 0u);

    std::string sha1;
    for (BYTE b : lz::CertificateSha1(root.get())) {
        // Two hex digits and the terminating zero that snprintf writes.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        sha1 += two;
    }
    // The deletion runs in a child process, which inherits the profile folders the fixture put
    // into the environment and so works on the same ROOT store. This engine gets no call that
    // tells it of the change and has to notice it in the database.
    ASSERT_EQ(std::system((std::string(LZCERT_PATH) + " delete ROOT " + sha1 + " >/dev/null").c_str()), 0);
    EXPECT_EQ(ChainErrors(end.get()), CERT_TRUST_IS_PARTIAL_CHAIN);
}

TEST_F(ChainTest, IntermediatesComeFromTheAdditionalAndTheCertificatesOwnStore)
{
    Hierarchy h;
    AddTo(u"ROOT", kUser, MakeCertificate(h.root));
    const auto end = Parse(MakeCertificate(h.end));
    const auto extra = OpenMemory();
    const auto intermediate = Parse(MakeCertificate(h.intermediate));
    // The intermediate is in this memory store alone and not in CA, so a complete chain proves
    // that the additional store was searched.
    ASSERT_TRUE(CertAddCertificateContextToStore(extra.get(), intermediate.get(), CERT_STORE_ADD_NEW, nullptr));
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, end.get(), nullptr, extra.get(), nullptr, 0, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
    EXPECT_EQ(chain->rgpChain[0]->cElement, 3u);
    CertFreeCertificateChain(chain);

    PCCERT_CONTEXT inExtra = nullptr;
    // Once the end certificate is a member of extra, ChainErrors passes no additional store, and
    // the intermediate can be reached only through the store that inExtra belongs to.
    ASSERT_TRUE(CertAddCertificateContextToStore(extra.get(), end.get(), CERT_STORE_ADD_NEW, &inExtra));
    // Takes over the reference returned by the add call; inExtra is used below only while this
    // holds it.
    const lz::CertContextPtr owned(inExtra);
    EXPECT_EQ(ChainErrors(inExtra), 0u);
}

TEST_F(ChainTest, TimeOfTheCheckIsTheOneGiven)
{
    Hierarchy h;
    h.end.notBefore = kYear2001;
    AddTo(u"ROOT", kUser, MakeCertificate(h.root));
    AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
    const auto end = Parse(MakeCertificate(h.end));
    // The checking time is one year before the end certificate's start. The later ChainErrors call
    // gives no time, so the same certificate is then judged by the present and passes.
    const FILETIME before = lz::FileTimeFromUnixTime(kYear2000);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, end.get(), &before, nullptr, nullptr, 0, nullptr, &chain));
    // Before 2001 the end certificate is not yet valid (and the others neither, from 2011).
    EXPECT_TRUE(chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID);
    CertFreeCertificateChain(chain);
    EXPECT_EQ(ChainErrors(end.get()), 0u);
}

TEST_F(ChainTest, RequestedUsageIsChecked)
{
    Hierarchy h;
    h.end.extensions.push_back({"extendedKeyUsage", "clientAuth"});
    AddTo(u"ROOT", kUser, MakeCertificate(h.root));
    AddTo(u"CA", kUser, MakeCertificate(h.intermediate));
    const auto end = Parse(MakeCertificate(h.end));
    char clientAuth[] = "1.3.6.1.5.5.7.3.2";
    char codeSigning[] = "1.3.6.1.5.5.7.3.3";
    LPSTR both[] = {clientAuth, codeSigning};
    // The end certificate allows clientAuth only. With AND, asking for the first usage passes and
    // asking for both fails on codeSigning; with OR, one match out of two is enough.
    for (const auto& [type, count, expected] : {std::tuple{USAGE_MATCH_TYPE_AND, 1u, 0u},
                                                std::tuple{USAGE_MATCH_TYPE_AND, 2u, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
                                                std::tuple{USAGE_MATCH_TYPE_OR, 2u, 0u}}) {
        // count limits how much of the shared array is read: 1 takes clientAuth alone, 2 takes
        // both.
        CERT_CHAIN_PARA para{16, {type, {count, both}}};
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        ASSERT_TRUE(CertGetCertificateChain(nullptr, end.get(), nullptr, nullptr, &para, 0, nullptr, &chain));
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, expected);
        CertFreeCertificateChain(chain);
    }
}

TEST_F(ChainTest, BadArgumentsBuildNoChain)
{
    const auto end = Parse(MakeCertificate("Lonely"));
    // A non-null start value that is never dereferenced: the later comparison with nullptr shows
    // that a failing call clears the caller's pointer.
    PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(1);
    EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(chain, nullptr);
    EXPECT_FALSE(CertGetCertificateChain(reinterpret_cast<HCERTCHAINENGINE>(7), end.get(), nullptr, nullptr, nullptr, 0,
                                         nullptr, &chain));
    EXPECT_FALSE(CertGetCertificateChain(nullptr, end.get(), nullptr, nullptr, nullptr, 0x4, nullptr, &chain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_FALSE(CertGetCertificateChain(nullptr, end.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    // Freeing null has to be harmless, so callers may free without checking whether a chain was
    // built.
    CertFreeCertificateChain(nullptr);
    // A lone self-signed certificate is a chain of one with an untrusted root.
    DWORD elements = 0;
    EXPECT_EQ(ChainErrors(end.get(), 0, HCCE_CURRENT_USER, &elements), CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_EQ(elements, 1u);
}

} // namespace
