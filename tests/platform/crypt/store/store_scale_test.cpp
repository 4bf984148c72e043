// Stores that list, filter and reopen without parsing: the columns kept beside the
// DER, the upgrade of databases made before them, and the reuse of an unchanged store.
#include "tests/support/store_fixture.h"

#include "platform/base/sqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace lz::test;
using lz::CertContextPtr;
using lz::CertStorePtr;

// Opens with these flags serve as outside observers: a separate handle that leaves the database
// alone and shows what has really been written.
constexpr DWORD kReadOnly = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG;

// Worked out at each call instead of once, because the fixture points XDG_DATA_HOME at a new
// folder for each test.
std::string DatabasePath() { return lz::SystemStorePath(CERT_SYSTEM_STORE_CURRENT_USER) + "/certstores.db"; }

// A user folder of its own, so the database is made by the test.
class FreshProfile : public testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied at once: the pointer getenv returns may go stale when setenv replaces
        // the variable below.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        // A writable array, since mkdtemp puts the name it chose in place of the X characters.
        char pattern[] = "/tmp/lz-store-scale-XXXXXX";
        folder_ = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset must become unset again. Setting it to an empty text would be
        // a different state for the tests that follow.
        if (saved_)
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        // The overload with an error code does not throw when a file cannot be removed, so
        // cleaning up cannot end the test run.
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs sql on the database, returning the first column of the first row.
    static std::string Query(const std::string& sql)
    {
        // A connection of its own sees only committed data, not what a store handle may still hold
        // back. The connection is declared before the statement, so the statement is released
        // first.
        lz::SqlitePtr db;
        EXPECT_EQ(sqlite3_open(DatabasePath().c_str(), db.put()), SQLITE_OK);
        lz::SqliteStatementPtr statement;
        EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, statement.put(), nullptr), SQLITE_OK)
            << sqlite3_errmsg(db.get());
        std::string result;
        // SQLite turns numbers into text here, which is why callers compare with "2" or "32". A
        // NULL value and a missing row both give an empty result.
        if (sqlite3_step(statement.get()) == SQLITE_ROW && sqlite3_column_text(statement.get(), 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        return result;
    }

    std::string folder_;
    std::optional<std::string> saved_;
};

// The database as the stores wrote it before the columns (version 2), with two
// certificates of store "Old", a property, and a row that does not parse.
void MakeVersion2Database(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second)
{
    // The ASSERT macros return from the function they stand in, so this helper has to return void,
    // and a failure ends the helper but not the test that called it.
    lz::SqlitePtr db;
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), db.put()), SQLITE_OK);
    // The version number at the end marks the database as the earlier schema. "Old" is the first
    // row of an empty table, so it gets id 1, the store_id that the inserts below write literally.
    const char* schema = R"sql(
CREATE TABLE stores(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE certificates(id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER NOT NULL REFERENCES stores(id),
  sha1 BLOB NOT NULL, der BLOB NOT NULL);
CREATE INDEX certificates_by_hash ON certificates(store_id, sha1);
CREATE TABLE properties(certificate_id INTEGER NOT NULL REFERENCES certificates(id), id INTEGER NOT NULL,
  value BLOB NOT NULL, PRIMARY KEY(certificate_id, id)) WITHOUT ROWID;
CREATE TABLE crls(id INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER NOT NULL REFERENCES stores(id),
  issuer BLOB NOT NULL, der BLOB NOT NULL);
CREATE INDEX crls_by_issuer ON crls(store_id, issuer);
PRAGMA user_version = 2;
INSERT INTO stores(name) VALUES ('Old');
)sql";
    ASSERT_EQ(sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
    // The order of insertion gives the ids the test asks for: the first certificate is row 1, the
    // second is row 2, and the damaged row added afterwards is row 3.
    for (const auto* der : {&first, &second}) {
        const CertContextPtr context = Parse(*der);
        lz::SqliteStatementPtr insert;
        sqlite3_prepare_v2(db.get(), "INSERT INTO certificates(store_id, sha1, der) VALUES (1, ?1, ?2)", -1,
                           insert.put(), nullptr);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the hash need not live
        // until the statement runs. A SHA-1 hash is 20 bytes.
        sqlite3_bind_blob(insert.get(), 1, lz::CertificateSha1(context.get()).data(), 20, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert.get(), 2, der->data(), static_cast<int>(der->size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert.get()), SQLITE_DONE);
    }
    // Property 32769 is 0x8001, the number the test reads back. It belongs to certificate 1, and
    // the cast stores the four characters of the text as a blob, the type the column is meant to
    // hold.
    const char* rest = R"sql(
INSERT INTO certificates(store_id, sha1, der) VALUES (1, zeroblob(20), x'3003020101');
INSERT INTO properties(certificate_id, id, value) VALUES (1, 32769, CAST('kept' AS BLOB));
)sql";
    ASSERT_EQ(sqlite3_exec(db.get(), rest, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
}

TEST_F(FreshProfile, AStoreOfTheEarlierSchemaIsReadAndUpgraded)
{
    const auto alice = MakeCertificate("Alice");
    const auto bob = MakeCertificate("Bob");
    MakeVersion2Database(alice, bob);

    // A read-only open reads it as it is and changes nothing.
    {
        // The name is given in lower case although the row says "Old": store names match without
        // regard to case.
        const CertStorePtr store = OpenSystem(u"old", kReadOnly);
        ASSERT_TRUE(store);
        EXPECT_EQ(Names(store.get()), (std::vector<std::string>{"Alice", "Bob"}));
    }
    EXPECT_EQ(Query("PRAGMA user_version"), "2");

    // A writable open upgrades it; the damaged row stays left out.
    {
        // Nothing is written through this handle: opening it is enough to upgrade. The block
        // closes it before the database is queried.
        const CertStorePtr store = OpenSystem(u"Old");
        ASSERT_TRUE(store);
    }
    EXPECT_EQ(Query("PRAGMA user_version"), "3");
    EXPECT_EQ(Query("SELECT subject FROM certificates WHERE id = 2"), "CN=Bob");
    EXPECT_EQ(Query("SELECT length(sha256) FROM certificates WHERE id = 1"), "32");
    // The damaged row is still there after the upgrade, with no hash, so one row of three has
    // NULL. Leaving it out of listings does not mean deleting it.
    EXPECT_EQ(Query("SELECT count(*) FROM certificates WHERE sha256 IS NULL"), "1");

    // Taken after the upgrade and after the fixture's own parsing, so that the difference below
    // counts only the listing that follows.
    const std::uint64_t parsed = lz::CertificateParseCount();
    const CertStorePtr store = OpenSystem(u"Old", kReadOnly);
    std::vector<std::u16string> subjects;
    std::string property;
    // Each call releases the context passed to it, so running the loop until null leaves nothing
    // to free. Leaving it early would leak the current context.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
        subjects.push_back(lz::CertificateSubjectText(c));
        if (property.empty()) property = PropertyText(c, 0x8001);
    }
    EXPECT_EQ(subjects, (std::vector<std::u16string>{u"CN=Alice", u"CN=Bob"}));
    EXPECT_EQ(property, "kept");
    // The upgraded rows are read from their columns; only the damaged one is tried again.
    EXPECT_EQ(lz::CertificateParseCount(), parsed + 1);

    // Writes go on in the upgraded database, certificates and revocation lists alike.
    const CertStorePtr writable = OpenSystem(u"Old");
    const auto carol = MakeCertificate("Carol");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(writable.get(), X509_ASN_ENCODING, carol.data(),
                                                 static_cast<DWORD>(carol.size()), CERT_STORE_ADD_NEW, nullptr));
    // The temporary store lives until the end of the whole statement, so the raw handle stays
    // valid while Names walks it. The new certificate comes last, after the upgraded rows.
    EXPECT_EQ(Names(OpenSystem(u"Old", kReadOnly).get()), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 'crls'"), "1");
}

TEST_F(FreshProfile, ListingFilteringAndFindingParseNoCertificate)
{
    constexpr int kCount = 1000;
    // Filled by another process, so that nothing of it was parsed in this one.
    const pid_t child = fork();
    // The child reports through its exit status, because failures recorded in its copy of the test
    // framework never reach the parent. It must leave by _exit: returning would run TearDown there
    // and remove the folder the parent is about to read.
    if (child == 0) {
        const CertStorePtr store = OpenSystem(u"Lazy");
        // One batch gathers all 1001 adds into a single commit. As _exit runs no destructors, the
        // commit has to be called explicitly before it.
        lz::StoreBatch batch(store.get());
        const auto issuer = MakeCertificate("Lazy Issuer");
        bool added = store && CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, issuer.data(),
                                                               static_cast<DWORD>(issuer.size()), CERT_STORE_ADD_NEW,
                                                               nullptr);
        for (int i = 0; added && i < kCount; ++i) {
            CertificateSpec spec;
            spec.subject = {{"CN", "Lazy " + std::to_string(i)}};
            // The same name as the subject of the issuer certificate added above, which is what
            // lets the issuer lookup below succeed.
            spec.issuer = Name{{"CN", "Lazy Issuer"}};
            // Two bytes give each certificate its own serial number: 417 becomes 2 and 161. The
            // first byte runs from 1 to 4, so the number has no leading zero and is never
            // negative.
            spec.serial = {static_cast<std::uint8_t>(1 + i / 256), static_cast<std::uint8_t>(i % 256)};
            const auto der = MakeCertificate(spec);
            added = CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr);
        }
        _exit(added && batch.Commit() ? 0 : 1);
    }
    int status = 0;
    // Waiting does more than collect the status: the store must be completely written before this
    // process opens it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::uint8_t> wantedName = EncodeName({{"CN", "Lazy 417"}});
    const std::uint64_t parsed = lz::CertificateParseCount();

    const CertStorePtr store = OpenSystem(u"Lazy", kReadOnly);
    int matching = 0;
    int listed = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c)); ++listed) {
        // What the filter reads: the subject, the issuer and the serial number.
        if (lz::CertificateSubjectText(c).find(u"CN=Lazy 41") != std::u16string::npos) ++matching;
        EXPECT_EQ(lz::CertificateIssuerText(c).empty(), false);
        EXPECT_GT(lz::CertificateSerialNumber(c).cbData, 0u);
    }
    // The issuer is listed along with the certificates it is named in.
    EXPECT_EQ(listed, kCount + 1);
    EXPECT_EQ(matching, 11); // 41 and 410 to 419
    // The blob only points into wantedName, which must outlive both searches that use it. The cast
    // is needed because the structure has no const pointer, though the search only reads the name.
    const CERT_NAME_BLOB subject{static_cast<DWORD>(wantedName.size()), const_cast<BYTE*>(wantedName.data())};
    const CertContextPtr found(
        CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &subject, nullptr));
    ASSERT_TRUE(found);
    // Zero asks for no check of signature, validity time or revocation, so the issuer is looked up
    // without verifying the certificate found.
    DWORD flags = 0;
    const CertContextPtr issuer(CertGetIssuerCertificateFromStore(store.get(), found.get(), nullptr, &flags));
    ASSERT_TRUE(issuer);
    EXPECT_EQ(lz::CertificateSubjectText(issuer.get()), u"CN=Lazy Issuer");
    EXPECT_EQ(lz::CertificateParseCount(), parsed) << "listing, filtering and finding parsed certificates";

    // The parsed view comes at its first use, and once for every copy of the certificate.
    EXPECT_EQ(found->pCertInfo->dwVersion, static_cast<DWORD>(CERT_V3));
    // The count moves only because the line above reads pCertInfo. Reading that member any earlier
    // would break the check that nothing had been parsed.
    EXPECT_EQ(lz::CertificateParseCount(), parsed + 1);
    const CertStorePtr again = OpenSystem(u"Lazy", kReadOnly);
    const CertContextPtr twin(
        CertFindCertificateInStore(again.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &subject, nullptr));
    ASSERT_TRUE(twin);
    // The pointers themselves are compared: two contexts from two separate opens share one parsed
    // object.
    EXPECT_EQ(lz::CertificateX509(twin.get()), lz::CertificateX509(found.get()));
    EXPECT_EQ(lz::CertificateParseCount(), parsed + 1);
}

TEST_F(FreshProfile, AnUnchangedStoreIsReusedAndAChangeFromAnotherProcessIsSeen)
{
    const auto alice = MakeCertificate("Alice");
    const auto bob = MakeCertificate("Bob");
    {
        const CertStorePtr store = OpenSystem(u"Reused");
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, alice.data(),
                                                     static_cast<DWORD>(alice.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    // The bytes of a context live in what the store read: the same address means the
    // open reused that read.
    auto firstBytes = [](DWORD flags) {
        // The store and the context are both released on return, so the address may be compared
        // but never read through.
        const CertStorePtr store = OpenSystem(u"Reused", flags);
        const CertContextPtr first(CertEnumCertificatesInStore(store.get(), nullptr));
        return first ? first->pbCertEncoded : nullptr;
    };
    const BYTE* read = firstBytes(CERT_SYSTEM_STORE_CURRENT_USER);
    // Without this check, two failed opens would both give null and pass as a reuse.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(firstBytes(CERT_SYSTEM_STORE_CURRENT_USER), read);
    EXPECT_EQ(firstBytes(kReadOnly), read);

    // Another process adds a certificate: the next open lists it.
    const pid_t child = fork();
    if (child == 0) {
        const CertStorePtr store = OpenSystem(u"Reused");
        _exit(store && CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, bob.data(),
                                                        static_cast<DWORD>(bob.size()), CERT_STORE_ADD_NEW, nullptr)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Names(OpenSystem(u"Reused", kReadOnly).get()), (std::vector<std::string>{"Alice", "Bob"}));

    // So does a change of this process through another handle: a property, then a removal.
    const BYTE* reread = firstBytes(kReadOnly);
    // The changed store is read once and then reused like the first one. The new address is not
    // compared with the old, since freed memory may be handed out again at the same place.
    EXPECT_EQ(firstBytes(kReadOnly), reread);
    {
        const CertStorePtr store = OpenSystem(u"Reused");
        // Kept as a raw pointer because CertDeleteCertificateFromStore below releases the context,
        // even when it fails. An owning pointer would release it a second time.
        PCCERT_CONTEXT first = CertEnumCertificatesInStore(store.get(), nullptr);
        CRYPT_DATA_BLOB value = Blob("tag");
        ASSERT_TRUE(CertSetCertificateContextProperty(first, 0x8001, 0, &value));
        // Read through a second store opened while the first is still open, so the property must
        // reach other handles without waiting for a close.
        EXPECT_EQ(PropertyText(CertContextPtr(CertEnumCertificatesInStore(OpenSystem(u"Reused", kReadOnly).get(),
                                                                          nullptr))
                                   .get(),
                               0x8001),
                  "tag");
        ASSERT_TRUE(CertDeleteCertificateFromStore(first));
    }
    EXPECT_EQ(Names(OpenSystem(u"Reused", kReadOnly).get()), (std::vector<std::string>{"Bob"}));
}

// What a store read inside a batch holds the batch's own writes: when the batch is
// undone, a later open must not take that read for the store, even once later writes
// have counted the store's generation up to where the batch left it.
TEST_F(FreshProfile, AReadInsideAnUndoneBatchIsNeverReused)
{
    const auto alice = MakeCertificate("Alice");
    const auto bob = MakeCertificate("Bob");
    const auto carol = MakeCertificate("Carol");
    auto add = [](HCERTSTORE store, const std::vector<std::uint8_t>& der) {
        return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_NEW, nullptr) == TRUE;
    };
    ASSERT_TRUE(add(OpenSystem(u"Undone").get(), alice));
    {
        const CertStorePtr store = OpenSystem(u"Undone");
        lz::StoreBatch batch(store.get());
        ASSERT_TRUE(batch.Began());
        ASSERT_TRUE(add(store.get(), bob));
        EXPECT_EQ(Names(store.get()), (std::vector<std::string>{"Alice", "Bob"}));
    } // undone
    ASSERT_TRUE(add(OpenSystem(u"Undone").get(), carol));
    EXPECT_EQ(Names(OpenSystem(u"Undone", kReadOnly).get()), (std::vector<std::string>{"Alice", "Carol"}));
    EXPECT_EQ(Names(OpenSystem(u"Undone").get()), (std::vector<std::string>{"Alice", "Carol"}));
}

TEST_F(FreshProfile, ABatchIsWrittenWholeOrNotAtAll)
{
    std::map<std::string, std::vector<std::uint8_t>> made;
    auto add = [&made](HCERTSTORE store, const std::string& name) {
        // Each name is made once and kept, so that adding "Two" again offers the very same bytes.
        // A newly made certificate of that name need not count as a duplicate.
        if (!made.contains(name)) made[name] = MakeCertificate(name);
        const auto& der = made[name];
        return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_NEW, nullptr) == TRUE;
    };
    const CertStorePtr store = OpenSystem(u"Bundle");
    {
        lz::StoreBatch batch(store.get());
        ASSERT_TRUE(batch.Began());
        EXPECT_FALSE(lz::BeginStoreBatch(store.get())) << "one batch at a time";
        for (const char* name : {"One", "Two", "Three"}) EXPECT_TRUE(add(store.get(), name));
        // A refused add leaves the others of the batch in place.
        EXPECT_FALSE(add(store.get(), "Two"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
        // A separate handle looks from outside the batch, where the three accepted adds must still
        // be invisible.
        EXPECT_EQ(Names(OpenSystem(u"Bundle", kReadOnly).get()), std::vector<std::string>{})
            << "nothing shows before the commit";
        ASSERT_TRUE(batch.Commit());
    }
    const std::vector<std::string> three{"One", "Two", "Three"};
    EXPECT_EQ(Names(OpenSystem(u"Bundle", kReadOnly).get()), three);
    // The handle that ran the batch must agree with a newly opened one, here after the commit and
    // below after the rollback.
    EXPECT_EQ(Names(store.get()), three);

    {
        lz::StoreBatch batch(store.get());
        ASSERT_TRUE(batch.Began());
        EXPECT_TRUE(add(store.get(), "Four"));
        PCCERT_CONTEXT first = CertEnumCertificatesInStore(store.get(), nullptr);
        // The batch now holds an add of "Four" and a removal of "One". Dropping it must undo both,
        // in the database and in the open handle's own list.
        EXPECT_TRUE(CertDeleteCertificateFromStore(first));
    } // not committed
    EXPECT_EQ(Names(OpenSystem(u"Bundle", kReadOnly).get()), three);
    EXPECT_EQ(Names(store.get()), three);

    // A read-only store takes no batch; a memory store has nothing to gather.
    EXPECT_FALSE(lz::BeginStoreBatch(OpenSystem(u"Bundle", kReadOnly).get()));
    // The temporary store of the line above is already closed here, so closing it must not
    // overwrite the error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    const CertStorePtr memory = OpenMemory();
    lz::StoreBatch inMemory(memory.get());
    // A batch on a memory store reports success all the same, so code that adds certificates can
    // use one pattern for both kinds of store.
    EXPECT_TRUE(inMemory.Began());
    EXPECT_TRUE(add(memory.get(), "Kept"));
    EXPECT_TRUE(inMemory.Commit());
    EXPECT_EQ(Names(memory.get()), std::vector<std::string>{"Kept"});
}

} // namespace
