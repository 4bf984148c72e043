/*
 * Exercises certificate stores through the CryptoAPI-style calls: adding, walking, finding, issuer
 * lookup, deleting and closing. The parameterized tests run once on a memory store and once on a
 * system store; they change the store through one handle and then compare it with what Reread
 * returns, which for a system store is a separate read-only open. The remaining tests cover what
 * only system stores have, namely names, locations and read-only access. Throughout, a context
 * passed back as the previous one to a walk or search is consumed by that call, and the tests rely
 * on this instead of freeing it themselves.
 */
#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace lz::test;
using lz::CertContextPtr;
using lz::CertStorePtr;

// The same behaviours on a memory store and on a persisted system store; the
// system store is also read back from a fresh open.
class StoreKinds : public ::testing::TestWithParam<bool> {
protected:
    // Runs before each test and is also called directly by Dispositions for a clean store per
    // case. Assigning store_ lets go of the store held before.
    void SetUp() override
    {
        // Static, so the number keeps rising across tests: Kind1, Kind2 and so on. A persisted
        // store would otherwise still contain the certificates of an earlier test.
        static int counter = 0;
        name_ = u"Kind" + lz::Utf8ToUtf16(std::to_string(++counter));
        store_ = GetParam() ? OpenSystem(name_) : OpenMemory();
        ASSERT_TRUE(store_);
    }
    bool Persisted() const { return GetParam(); }
    // The store as the next open sees it (the same store for memory).
    CertStorePtr Reread() const
    {
        // Duplicating takes another reference to the same store, so the returned holder can close
        // its own without closing store_.
        return Persisted() ? OpenSystem(name_, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG)
                           : CertStorePtr(CertDuplicateStore(store_.get()));
    }
    // For dispositions that should succeed, since a failed add is recorded as a test failure. The
    // returned holder owns the stored context, so callers may simply drop it.
    CertContextPtr Add(const CertContextPtr& context, DWORD disposition)
    {
        PCCERT_CONTEXT stored = nullptr;
        EXPECT_TRUE(CertAddCertificateContextToStore(store_.get(), context.get(), disposition, &stored));
        return CertContextPtr(stored);
    }

    std::u16string name_;
    CertStorePtr store_;
};

// The parameter is the answer to Persisted(); the lambda turns it into a readable suffix, so a
// failure shows which kind of store it came from.
INSTANTIATE_TEST_SUITE_P(MemoryAndSystem, StoreKinds, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "System" : "Memory"; });

TEST_P(StoreKinds, EnumeratesInOrderOfAddition)
{
    // Neither alphabetical nor reverse alphabetical, so an order by name cannot pass for the order
    // of addition.
    for (const char* name : {"Charlie", "Alpha", "Bravo"}) Add(Parse(MakeCertificate(name)), CERT_STORE_ADD_NEW);
    EXPECT_EQ(Names(store_.get()), (std::vector<std::string>{"Charlie", "Alpha", "Bravo"}));
    EXPECT_EQ(Names(Reread().get()), (std::vector<std::string>{"Charlie", "Alpha", "Bravo"}));
    PCCERT_CONTEXT last = nullptr;
    // Each step frees the context given to it, so after three steps only the one for "Bravo" is
    // still held.
    for (int i = 0; i < 3; ++i) last = CertEnumCertificatesInStore(store_.get(), last);
    ASSERT_NE(last, nullptr);
    SetLastError(0);
    // The fourth step consumes that last context too. The end of a walk and an empty store are
    // both reported as null with CRYPT_E_NOT_FOUND.
    EXPECT_EQ(CertEnumCertificatesInStore(store_.get(), last), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_P(StoreKinds, Dispositions)
{
    // One disposition with its expected outcome. The stored copy starts with 0x8001 "old" and
    // 0x8002 "kept"; the incoming one carries 0x8001 "new" and 0x8003 "added". Using the existing
    // copy therefore gives old, kept, added: present values win and missing ones are filled in.
    // Replacing gives new, none, added, so nothing of the old copy's properties survives.
    struct Case {
        DWORD disposition;
        BOOL result;
        DWORD error;
        std::vector<std::string> names;
        const char* first;  // property 0x8001 of the first copy afterwards
        const char* second; // property 0x8002
        const char* third;  // property 0x8003
    } cases[] = {
        {CERT_STORE_ADD_NEW, FALSE, CRYPT_E_EXISTS, {"Same", "Other"}, "old", "kept", "<none>"},
        {CERT_STORE_ADD_USE_EXISTING, TRUE, 0, {"Same", "Other"}, "old", "kept", "added"},
        {CERT_STORE_ADD_REPLACE_EXISTING, TRUE, 0, {"Same", "Other"}, "new", "<none>", "added"},
        {CERT_STORE_ADD_ALWAYS, TRUE, 0, {"Same", "Other", "Same"}, "old", "kept", "<none>"},
        {99, FALSE, static_cast<DWORD>(E_INVALIDARG), {"Same", "Other"}, "old", "kept", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        SetUp(); // a fresh store for each case
        // The same bytes are parsed twice, once for the stored copy and once for the incoming one,
        // so the store must recognise them as one certificate.
        const std::vector<std::uint8_t> der = MakeCertificate("Same");
        {
            // Properties set on the context returned by the add are expected to reach the store
            // itself; the fresh open further down would not see them otherwise. The block releases
            // this reference before the add under test.
            const auto first = Add(Parse(der), CERT_STORE_ADD_NEW);
            CRYPT_DATA_BLOB old = Blob("old");
            CRYPT_DATA_BLOB kept = Blob("kept");
            ASSERT_TRUE(CertSetCertificateContextProperty(first.get(), 0x8001, 0, &old));
            ASSERT_TRUE(CertSetCertificateContextProperty(first.get(), 0x8002, 0, &kept));
            // A second certificate shows position: a replaced "Same" must stay ahead of "Other",
            // while an always-add puts its copy at the end.
            Add(Parse(MakeCertificate("Other")), CERT_STORE_ADD_NEW);
        }
        const auto incoming = Parse(der);
        CRYPT_DATA_BLOB fresh = Blob("new");
        CRYPT_DATA_BLOB added = Blob("added");
        ASSERT_TRUE(CertSetCertificateContextProperty(incoming.get(), 0x8001, 0, &fresh));
        ASSERT_TRUE(CertSetCertificateContextProperty(incoming.get(), 0x8003, 0, &added));

        // A value that is not null, so the check further down proves that a failing add writes
        // null to the output.
        PCCERT_CONTEXT stored = reinterpret_cast<PCCERT_CONTEXT>(1);
        SetLastError(0);
        EXPECT_EQ(CertAddCertificateContextToStore(store_.get(), incoming.get(), c.disposition, &stored), c.result);
        // Takes ownership at once, so the context is released even when an assertion leaves the
        // test early.
        const CertContextPtr copy(stored);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(stored, nullptr);
        } else {
            ASSERT_TRUE(copy);
            // The context handed back belongs to the store, unlike the incoming one that was
            // passed in.
            EXPECT_EQ(copy->hCertStore, store_.get());
            // The expected values describe the first copy. An always-add creates a second one
            // beside it, so the comparison does not apply to that case.
            if (c.disposition != CERT_STORE_ADD_ALWAYS) {
                EXPECT_EQ(PropertyText(copy.get(), 0x8001), c.first);
            }
        }
        // The live handle and a fresh open must agree, which catches a change made only in memory
        // or only in the database.
        for (const auto& store : {CertStorePtr(CertDuplicateStore(store_.get())), Reread()}) {
            EXPECT_EQ(Names(store.get()), c.names);
            const CertContextPtr first(CertEnumCertificatesInStore(store.get(), nullptr));
            EXPECT_EQ(PropertyText(first.get(), 0x8001), c.first);
            EXPECT_EQ(PropertyText(first.get(), 0x8002), c.second);
            EXPECT_EQ(PropertyText(first.get(), 0x8003), c.third);
        }
    }
}

TEST_P(StoreKinds, DeleteConsumesTheReference)
{
    for (const char* name : {"Keep", "Drop", "Last"}) Add(Parse(MakeCertificate(name)), CERT_STORE_ADD_NEW);
    PCCERT_CONTEXT drop = CertEnumCertificatesInStore(store_.get(), nullptr);
    // Passing the first context back frees it and moves on, so drop now refers to the second
    // certificate.
    drop = CertEnumCertificatesInStore(store_.get(), drop);
    ASSERT_EQ(CommonName(drop), "Drop");
    // Deleting consumes the reference it is given. The duplicate is used up here, which leaves
    // drop valid for continuing the walk.
    ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(drop)));
    // Walking on from the deleted copy reaches the one after it.
    PCCERT_CONTEXT next = CertEnumCertificatesInStore(store_.get(), drop);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(CommonName(next), "Last");
    // The walk stops here without handing next back, so it has to be freed for the closing check
    // to find nothing pending.
    CertFreeCertificateContext(next);
    EXPECT_EQ(Names(store_.get()), (std::vector<std::string>{"Keep", "Last"}));
    EXPECT_EQ(Names(Reread().get()), (std::vector<std::string>{"Keep", "Last"}));
    // No context is left over: the check flag finds none pending.
    EXPECT_TRUE(CertCloseStore(store_.release(), CERT_CLOSE_STORE_CHECK_FLAG));
}

TEST_P(StoreKinds, FindsBySubjectHashAndContinues)
{
    // The twins share subject and issuer and differ in serial number, so a search by name must
    // find both and a search by serial only one.
    const auto twin1 = Parse(MakeCertificate("Twin", "CA", 1));
    const auto twin2 = Parse(MakeCertificate("Twin", "CA", 2));
    Add(twin1, CERT_STORE_ADD_NEW);
    // Placed between the twins, so the continued search has to skip a certificate that does not
    // match.
    Add(Parse(MakeCertificate("Single", "CA", 3)), CERT_STORE_ADD_NEW);
    Add(twin2, CERT_STORE_ADD_NEW);
    const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_SUBJECT_NAME, &twin1->pCertInfo->Subject, nullptr);
    ASSERT_TRUE(found);
    EXPECT_TRUE(lz::SameCertificate(found, twin1.get()));
    // The previous result is consumed and the search resumes after it, not from the start.
    found = CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_SUBJECT_NAME, &twin1->pCertInfo->Subject, found);
    ASSERT_TRUE(found);
    EXPECT_TRUE(lz::SameCertificate(found, twin2.get()));
    SetLastError(0);
    EXPECT_EQ(CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_SUBJECT_NAME, &twin1->pCertInfo->Subject,
                                         found),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    auto sha1 = lz::CertificateSha1(twin2.get());
    // The blob points into sha1 and does not copy it. The change to the first byte near the end of
    // the test therefore alters what this same blob looks for.
    CRYPT_HASH_BLOB hash{static_cast<DWORD>(sha1.size()), sha1.data()};
    CertContextPtr byHash(CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_SHA1_HASH, &hash, nullptr));
    ASSERT_TRUE(byHash);
    EXPECT_TRUE(lz::SameCertificate(byHash.get(), twin2.get()));

    // Twin 1 has the same issuer and comes first in the store; only serial number 2 makes the
    // second twin the right answer.
    CertContextPtr bySerial(
        CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_SUBJECT_CERT, twin2->pCertInfo, nullptr));
    ASSERT_TRUE(bySerial);
    EXPECT_TRUE(lz::SameCertificate(bySerial.get(), twin2.get()));

    int count = 0;
    for (PCCERT_CONTEXT any = nullptr;
         (any = CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_ANY, nullptr, any));)
        ++count;
    EXPECT_EQ(count, 3);
    sha1[0] ^= 0xFF;
    EXPECT_FALSE(CertFindCertificateInStore(store_.get(), encoding, 0, CERT_FIND_SHA1_HASH, &hash, nullptr));
}

TEST_P(StoreKinds, IssuerLookupByNameWithoutLooping)
{
    CertificateSpec rootSpec;
    rootSpec.subject = {{"CN", "Root"}};
    rootSpec.key = TestKey(1);
    CertificateSpec leafSpec;
    leafSpec.subject = {{"CN", "Leaf"}};
    // The leaf names "Root" as its issuer and is signed with key 1, the key of the real root.
    leafSpec.issuer = Name{{"CN", "Root"}};
    leafSpec.key = TestKey(2);
    leafSpec.signer = TestKey(1);
    // Two certificates that issued each other.
    const auto east = Parse(MakeCertificate("East", "West", 10));
    const auto west = Parse(MakeCertificate("West", "East", 11));
    // A second candidate named "Root" whose key did not sign the leaf.
    CertificateSpec impostorSpec = rootSpec;
    impostorSpec.key = TestKey(3);
    impostorSpec.serial = {9};
    const auto root = Parse(MakeCertificate(rootSpec));
    const auto leaf = Parse(MakeCertificate(leafSpec));
    // The order matters: the real root goes in before the impostor, so the first lookup by name
    // has to return it.
    for (const auto* context : {&root, &leaf, &east, &west}) Add(*context, CERT_STORE_ADD_NEW);
    Add(Parse(MakeCertificate(impostorSpec)), CERT_STORE_ADD_NEW);

    // With no flags set, no checks are requested and candidates are chosen by name alone.
    DWORD flags = 0;
    PCCERT_CONTEXT issuer = CertGetIssuerCertificateFromStore(store_.get(), leaf.get(), nullptr, &flags);
    ASSERT_TRUE(issuer);
    EXPECT_TRUE(lz::SameCertificate(issuer, root.get()));
    EXPECT_EQ(flags, 0u);
    // The next candidate: the impostor; with the signature check asked for, its bit stays.
    flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    // The flags go in as the checks wanted and come back as the checks that failed. Here the time
    // bit is cleared and the signature bit remains. The earlier issuer is consumed as the starting
    // point.
    issuer = CertGetIssuerCertificateFromStore(store_.get(), leaf.get(), issuer, &flags);
    ASSERT_TRUE(issuer);
    EXPECT_FALSE(lz::SameCertificate(issuer, root.get()));
    EXPECT_EQ(flags, CERT_STORE_SIGNATURE_FLAG);
    SetLastError(0);
    EXPECT_EQ(CertGetIssuerCertificateFromStore(store_.get(), leaf.get(), issuer, &flags), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    // The same request for the real root comes back as 0, because its key did sign the leaf.
    flags = CERT_STORE_SIGNATURE_FLAG;
    CertContextPtr real(CertGetIssuerCertificateFromStore(store_.get(), leaf.get(), nullptr, &flags));
    EXPECT_EQ(flags, 0u);

    SetLastError(0);
    flags = 0;
    // A certificate that is its own issuer yields null with an error of its own, so a caller
    // climbing a chain can tell the top from a missing issuer.
    EXPECT_EQ(CertGetIssuerCertificateFromStore(store_.get(), root.get(), nullptr, &flags), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_SELF_SIGNED);

    // East and West: each finds the other, and walking the candidates ends.
    CertContextPtr ofEast(CertGetIssuerCertificateFromStore(store_.get(), east.get(), nullptr, &flags));
    ASSERT_TRUE(ofEast);
    EXPECT_TRUE(lz::SameCertificate(ofEast.get(), west.get()));
    CertContextPtr ofWest(CertGetIssuerCertificateFromStore(store_.get(), west.get(), nullptr, &flags));
    ASSERT_TRUE(ofWest);
    EXPECT_TRUE(lz::SameCertificate(ofWest.get(), east.get()));
    // The call consumes the previous candidate, so the holder must give it up with release() or it
    // would be freed twice. West is the only candidate for East, hence null.
    EXPECT_EQ(CertGetIssuerCertificateFromStore(store_.get(), east.get(), ofEast.release(), &flags), nullptr);
}

TEST(SystemStores, NamesIgnoreCase)
{
    {
        // The block closes the writing handle, so the opens below have to find the certificate in
        // the persisted store.
        const auto upper = OpenSystem(u"MY");
        ASSERT_TRUE(upper);
        const auto der = MakeCertificate("Mine");
        ASSERT_TRUE(CertAddEncodedCertificateToStore(upper.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    const auto mixed = OpenSystem(u"My");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(Names(mixed.get()), std::vector<std::string>{"Mine"});
    const auto system = lz::CertStorePtr(CertOpenSystemStoreW(0, u"my"));
    EXPECT_EQ(Names(system.get()), std::vector<std::string>{"Mine"});
    const auto names = lz::SystemStoreNames(CERT_SYSTEM_STORE_CURRENT_USER);
    // Counts every spelling used above. Opening under another case must not add a second entry,
    // and which spelling is listed does not matter.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::u16string& n) { return n == u"MY" || n == u"My" || n == u"my"; }),
              1);
    // The other location keeps its own stores.
    const auto machine = OpenSystem(u"MY", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(machine);
    // The certificate was added under the current user, so a machine store of the same name must
    // not show it.
    EXPECT_TRUE(Names(machine.get()).empty());
}

TEST(SystemStores, ReadOnlyOpenOfAMissingStoreIsEmptyAndRefusesChanges)
{
    const auto store = OpenSystem(u"NeverWritten", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(store);
    SetLastError(0);
    EXPECT_EQ(CertEnumCertificatesInStore(store.get(), nullptr), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    const auto der = MakeCertificate("Refused");
    EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                  static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    // Even the always-add disposition, which never objects to duplicates, is refused on a
    // read-only handle.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Opening it did not create it.
    const auto names = lz::SystemStoreNames(CERT_SYSTEM_STORE_CURRENT_USER);
    EXPECT_EQ(std::find(names.begin(), names.end(), u"NeverWritten"), names.end());

    SetLastError(0);
    // Adding the open-existing flag turns a missing store from an empty result into a failed open.
    EXPECT_FALSE(OpenSystem(u"NeverWritten",
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SystemStores, DeletingFromAReadOnlyOpenFailsButConsumes)
{
    {
        const auto writer = OpenSystem(u"Guarded");
        const auto der = MakeCertificate("Guarded");
        ASSERT_TRUE(CertAddEncodedCertificateToStore(writer.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    CertStorePtr reader = OpenSystem(u"Guarded", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG);
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(reader.get(), nullptr);
    ASSERT_TRUE(context);
    SetLastError(0);
    // The context is used up although the delete fails, so freeing it afterwards would be a double
    // free.
    EXPECT_FALSE(CertDeleteCertificateFromStore(context));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // With the check flag, closing fails while contexts are outstanding; success shows that the
    // failed delete did release its reference.
    EXPECT_TRUE(CertCloseStore(reader.release(), CERT_CLOSE_STORE_CHECK_FLAG));
    // The temporary store lives until the end of the full expression, so its handle stays valid
    // while Names walks it.
    EXPECT_EQ(Names(OpenSystem(u"Guarded").get()), std::vector<std::string>{"Guarded"});
}

TEST(SystemStores, BadArguments)
{
    SetLastError(0);
    EXPECT_FALSE(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x00030000, u"MY"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // This call and the next check only that no store comes back; the error code is not examined.
    EXPECT_FALSE(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u""));
    EXPECT_FALSE(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, nullptr));
}

} // namespace
