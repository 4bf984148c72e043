// Revocation lists in memory and system stores: adding under each disposition,
// walking, finding by issuer, deleting, persistence, and databases from before lists.
#include "tests/support/store_fixture.h"

#include "platform/base/sqlite.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

namespace {

using namespace lz::test;
using lz::CertStorePtr;
using lz::CrlContextPtr;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Builds an encoded list for one issuer name. The key index chooses the signer independently of
// that name, so a test can make lists that claim the same issuer but were signed by different
// keys.
std::vector<std::uint8_t> CrlOf(const std::string& issuer, std::int64_t thisUpdate, int key = 0,
                                std::vector<std::vector<std::uint8_t>> revoked = {})
{
    CrlSpec spec;
    spec.issuer = {{"CN", issuer}};
    spec.signer = TestKey(key);
    spec.thisUpdate = thisUpdate;
    spec.revoked = std::move(revoked);
    return MakeCrl(spec);
}

// Adds an encoded list and returns an owner of the stored context, empty when the add fails.
// Callers that need the reason pass error, which becomes 0 on success.
CrlContextPtr AddCrl(HCERTSTORE store, const std::vector<std::uint8_t>& der, DWORD disposition, DWORD* error = nullptr)
{
    PCCRL_CONTEXT stored = nullptr;
    const BOOL added =
        CertAddEncodedCRLToStore(store, kEncoding, der.data(), static_cast<DWORD>(der.size()), disposition, &stored);
    // Read straight after the add, before another call can replace the thread's last error.
    if (error) *error = added ? 0 : GetLastError();
    return CrlContextPtr(stored);
}

// "issuer@thisUpdate" of every list in store order.
std::vector<std::string> Crls(HCERTSTORE store)
{
    std::vector<std::string> found;
    // Each step frees the context passed back in, and the loop runs until null, so nothing is left
    // to free.
    for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store, c));) {
        const std::string issuer = lz::Utf16ToUtf8(lz::NameToString(c->pCrlInfo->Issuer));
        // A list from "Alpha" with time 1000 becomes "CN=Alpha@1000", so one comparison covers
        // issuer, time and order.
        found.push_back(issuer + "@" + std::to_string(lz::UnixTimeFromFileTime(c->pCrlInfo->ThisUpdate)));
    }
    return found;
}

// Runs each test on a memory store and on a persisted one, with every test getting a store of its
// own.
class CrlStores : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Keeps counting across tests, so a persisted store never starts with lists from an
        // earlier one.
        static int counter = 0;
        name_ = u"Crls" + lz::Utf8ToUtf16(std::to_string(++counter));
        store_ = GetParam() ? OpenSystem(name_) : OpenMemory();
        ASSERT_TRUE(store_);
    }
    CertStorePtr Reread() const
    {
        // A system store is opened again by name to show what was really persisted; a memory store
        // has no second source, so the same store is shared through another reference.
        return GetParam() ? OpenSystem(name_, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG)
                          : CertStorePtr(CertDuplicateStore(store_.get()));
    }
    std::u16string name_;
    CertStorePtr store_;
};

INSTANTIATE_TEST_SUITE_P(MemoryAndSystem, CrlStores, ::testing::Values(false, true),
                         [](const auto& testCase) { return testCase.param ? "System" : "Memory"; });

TEST_P(CrlStores, ListsAreKeptInOrderAndReadBack)
{
    // Two revoked serial numbers of different lengths, one byte and two bytes, which must be
    // counted as two entries.
    const auto added = AddCrl(store_.get(), CrlOf("Alpha", 1000, 0, {{0x05}, {0x01, 0x00}}), CERT_STORE_ADD_NEW);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->hCertStore, store_.get());
    EXPECT_EQ(added->pCrlInfo->cCRLEntry, 2u);
    // CrlOf sets no next update, so the expected time is the one the test support code supplies by
    // itself.
    EXPECT_EQ(lz::UnixTimeFromFileTime(added->pCrlInfo->NextUpdate), 4102444800);
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Beta", 2000), CERT_STORE_ADD_NEW));
    const auto reread = Reread();
    EXPECT_EQ(Crls(reread.get()), (std::vector<std::string>{"CN=Alpha@1000", "CN=Beta@2000"}));
    // Certificates and lists do not mix.
    EXPECT_EQ(CertEnumCertificatesInStore(reread.get(), nullptr), nullptr);
}

TEST_P(CrlStores, DispositionsDecideByIssuer)
{
    // The starting point for the steps below: one list from Alpha with time 2000.
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Alpha", 2000), CERT_STORE_ADD_NEW));
    DWORD error = 0;
    // Refused although the bytes differ and the list is newer, because a list counts as existing
    // when its issuer is already present.
    EXPECT_FALSE(AddCrl(store_.get(), CrlOf("Alpha", 3000), CERT_STORE_ADD_NEW, &error));
    EXPECT_EQ(error, CRYPT_E_EXISTS);
    EXPECT_FALSE(AddCrl(store_.get(), CrlOf("Alpha", 1000), CERT_STORE_ADD_NEWER, &error));
    EXPECT_EQ(error, CRYPT_E_EXISTS);
    // Same time but another signing key, so different bytes. An equal time is not newer, and the
    // add is refused like the older list before it.
    EXPECT_FALSE(AddCrl(store_.get(), CrlOf("Alpha", 2000, 1), CERT_STORE_ADD_NEWER, &error));
    EXPECT_EQ(error, CRYPT_E_EXISTS);
    const auto kept = AddCrl(store_.get(), CrlOf("Alpha", 5000), CERT_STORE_ADD_USE_EXISTING);
    ASSERT_TRUE(kept);
    // The context handed back is the list already stored, with time 2000, not the offered one with
    // 5000.
    EXPECT_EQ(lz::UnixTimeFromFileTime(kept->pCrlInfo->ThisUpdate), 2000);
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Beta", 1), CERT_STORE_ADD_NEW));
    // 4000 is later than 2000, so this list replaces the stored one. Beta was added in between,
    // which shows that the replacement keeps Alpha's place at the front.
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Alpha", 4000), CERT_STORE_ADD_NEWER));
    EXPECT_EQ(Crls(Reread().get()), (std::vector<std::string>{"CN=Alpha@4000", "CN=Beta@1"}));
    // Replacing does not compare times: 3000 takes the place of 4000.
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Alpha", 3000), CERT_STORE_ADD_REPLACE_EXISTING));
    // The only disposition here that leaves two lists of one issuer side by side.
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Beta", 2), CERT_STORE_ADD_ALWAYS));
    EXPECT_EQ(Crls(Reread().get()), (std::vector<std::string>{"CN=Alpha@3000", "CN=Beta@1", "CN=Beta@2"}));
    EXPECT_FALSE(AddCrl(store_.get(), CrlOf("Gamma", 1), 99, &error));
    EXPECT_EQ(error, static_cast<DWORD>(E_INVALIDARG));
}

TEST_P(CrlStores, FindByIssuerAndDelete)
{
    CertificateSpec issuerSpec;
    issuerSpec.subject = {{"CN", "Alpha"}};
    issuerSpec.key = TestKey(1);
    // Serves only as the search key; the certificate itself is never put into the store.
    const auto issuer = Parse(MakeCertificate(issuerSpec));
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Alpha", 1000, 2), CERT_STORE_ADD_ALWAYS)); // another key
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Beta", 1000, 1), CERT_STORE_ADD_ALWAYS));
    ASSERT_TRUE(AddCrl(store_.get(), CrlOf("Alpha", 2000, 1), CERT_STORE_ADD_ALWAYS));

    std::vector<std::int64_t> byName;
    for (PCCRL_CONTEXT c = nullptr;
         (c = CertFindCRLInStore(store_.get(), kEncoding, 0, CRL_FIND_ISSUED_BY, issuer.get(), c));)
        byName.push_back(lz::UnixTimeFromFileTime(c->pCrlInfo->ThisUpdate));
    // Without flags only the issuer name counts, so the list signed with key 2 is found as well,
    // and Beta's list is not, although the issuer's own key signed it.
    EXPECT_EQ(byName, (std::vector<std::int64_t>{1000, 2000}));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    // The signature flag also tries the issuer's key on each list. The first Alpha list fails that
    // test and is passed over, leaving the one with time 2000.
    CrlContextPtr signedBy(CertFindCRLInStore(store_.get(), kEncoding, CRL_FIND_ISSUED_BY_SIGNATURE_FLAG,
                                              CRL_FIND_ISSUED_BY, issuer.get(), nullptr));
    ASSERT_TRUE(signedBy);
    EXPECT_EQ(lz::UnixTimeFromFileTime(signedBy->pCrlInfo->ThisUpdate), 2000);
    // An unknown kind of search is an invalid argument, which keeps it distinct from a search that
    // found nothing.
    EXPECT_FALSE(CertFindCRLInStore(store_.get(), kEncoding, 0, 77, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));

    // Deleting consumes its argument, so a duplicate is handed over and signedBy stays usable for
    // the checks that follow.
    ASSERT_TRUE(CertDeleteCRLFromStore(CertDuplicateCRLContext(signedBy.get())));
    // A context of a deleted list stays readable; deleting it again changes nothing.
    EXPECT_EQ(signedBy->pCrlInfo->cCRLEntry, 0u);
    EXPECT_TRUE(CertDeleteCRLFromStore(CertDuplicateCRLContext(signedBy.get())));
    // Only the list that was found by signature is gone; the other Alpha list shares its issuer
    // name but stays.
    EXPECT_EQ(Crls(Reread().get()), (std::vector<std::string>{"CN=Alpha@1000", "CN=Beta@1000"}));
}

TEST(CrlContexts, BadBytesAreRefused)
{
    const auto certificate = MakeCertificate("Not a list");
    auto crl = CrlOf("X", 1);
    // The outer length still announces the full list, so parsing runs out of bytes, which is
    // reported differently from a wrong tag.
    const std::vector<std::uint8_t> truncated(crl.begin(), crl.begin() + static_cast<std::ptrdiff_t>(crl.size() / 2));
    // Begins with 0x04 where a list must begin with the sequence tag 0x30.
    const std::vector<std::uint8_t> notDer{0x04, 0x01, 0x00};
    struct Case {
        const std::vector<std::uint8_t>* bytes;
        // A certificate is also an outer sequence, so its case shows that the contents are checked
        // and not just the first byte.
        DWORD error;
    } cases[] = {{&truncated, CRYPT_E_ASN1_EOD}, {&notDer, CRYPT_E_ASN1_BADTAG}, {&certificate, CRYPT_E_ASN1_BADTAG}};
    for (const auto& [bytes, error] : cases) {
        EXPECT_EQ(CertCreateCRLContext(kEncoding, bytes->data(), static_cast<DWORD>(bytes->size())), nullptr);
        EXPECT_EQ(GetLastError(), error);
    }
    // Null with length 0 is treated as input that ended too early.
    EXPECT_EQ(CertCreateCRLContext(kEncoding, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD);
    // Bytes after the list are ignored, as for certificates.
    crl.push_back(0);
    CrlContextPtr parsed(CertCreateCRLContext(kEncoding, crl.data(), static_cast<DWORD>(crl.size())));
    ASSERT_TRUE(parsed);
    // The encoded size covers only the list itself, so the byte appended above is not counted.
    EXPECT_EQ(parsed->cbCrlEncoded, crl.size() - 1);
}

TEST(CrlSystemStores, ReadOnlyStoreRefusesLists)
{
    // A writable open creates the store, and its temporary handle is closed at once. The refusal
    // below therefore comes from the read-only flag and not from a missing store.
    ASSERT_TRUE(OpenSystem(u"CrlReadOnly"));
    const auto store = OpenSystem(u"CrlReadOnly", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(store);
    DWORD error = 0;
    EXPECT_FALSE(AddCrl(store.get(), CrlOf("Alpha", 1), CERT_STORE_ADD_NEW, &error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// A database written before stores held lists: read-only opens find none, the next
// writable open adds the table and keeps every certificate.
TEST(CrlSystemStores, DatabaseWithoutListsIsUpgraded)
{
    // A machine folder of its own, so no other test's database is in the way.
    const std::string previous = lz::MachineDataRoot();
    const std::string folder = previous + "-old-database";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // Directs the machine location to the new folder for the opens that follow in this process.
    setenv("LUMENAZEM_MACHINE_DIR", folder.c_str(), 1);
    struct Restore {
        std::string folder;
        // Runs on every way out, including a failed assertion. It is declared before the database
        // and store holders, so they are destroyed first and the old folder returns last.
        ~Restore() { setenv("LUMENAZEM_MACHINE_DIR", folder.c_str(), 1); }
    } restore{previous};
    lz::SqlitePtr db;
    ASSERT_EQ(sqlite3_open((folder + "/certstores.db").c_str(), db.put()), SQLITE_OK);
    const auto der = MakeCertificate("Old");
    // Has tables for stores, certificates and properties but none for lists, and is marked as
    // version 1. "CA" is the first row inserted and so gets id 1, which the certificate below
    // refers to.
    const char* schema = R"sql(
CREATE TABLE stores(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE certificates(id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER NOT NULL REFERENCES stores(id),
  sha1 BLOB NOT NULL, der BLOB NOT NULL);
CREATE INDEX certificates_by_hash ON certificates(store_id, sha1);
CREATE TABLE properties(certificate_id INTEGER NOT NULL REFERENCES certificates(id), id INTEGER NOT NULL,
  value BLOB NOT NULL, PRIMARY KEY(certificate_id, id)) WITHOUT ROWID;
PRAGMA user_version = 1;
INSERT INTO stores(name) VALUES ('CA');
)sql";
    ASSERT_EQ(sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr), SQLITE_OK);
    lz::SqliteStatementPtr insert;
    // A single byte is enough as the hash, because this test never looks the certificate up by it.
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "INSERT INTO certificates(store_id, sha1, der) VALUES (1, x'00', ?1)", -1,
                                 insert.put(), nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    sqlite3_bind_blob(insert.get(), 1, der.data(), static_cast<int>(der.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
    // The statement has to be finalized before its connection can close fully, and the connection
    // is closed before the stores open the file.
    insert.reset();
    db.reset();

    // Comes before the writable open, since only now is the file still in its old form. The
    // missing table must look like a store without lists, not like an error.
    const auto readOnly = OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(Names(readOnly.get()), std::vector<std::string>{"Old"});
    EXPECT_EQ(CertEnumCRLsInStore(readOnly.get(), nullptr), nullptr);

    const auto writable = OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE);
    ASSERT_TRUE(writable);
    // Can succeed only if the writable open has made room for lists in the old database.
    ASSERT_TRUE(AddCrl(writable.get(), CrlOf("Alpha", 7), CERT_STORE_ADD_NEW));
    const auto reread = OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
    // Read through a fresh open, so both the old certificate and the new list must be in the file
    // itself.
    EXPECT_EQ(Names(reread.get()), std::vector<std::string>{"Old"});
    EXPECT_EQ(Crls(reread.get()), std::vector<std::string>{"CN=Alpha@7"});
}

} // namespace
