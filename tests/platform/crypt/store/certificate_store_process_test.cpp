// Stores used by several processes, and by a user who may not write them.
#include "tests/support/store_fixture.h"

#include "platform/base/sqlite.h"

#include <cstdlib>
#include <map>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace lz::test;

// Exit code for a child that could not give up its privileges. The failure bits add up to at most
// 1 + 2 + 4 + 8 = 15, so it cannot be mistaken for a failed check.
constexpr int kSkipped = 77;

// Runs body in a child process; its result is the child's exit code.
template <typename Body>
int InChild(Body body)
{
    // The child leaves through _exit, so the exit handlers and buffered output copied from the
    // parent do not run twice. An exception leaves the result at 1 and so counts as a failure.
    const pid_t child = fork();
    if (child == 0) {
        int result = 1;
        try {
            result = body();
        } catch (...) {
        }
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives 128 plus its number, for example 137 for signal 9, so a
    // crash is not read as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool AddDer(HCERTSTORE store, const std::vector<std::uint8_t>& der, DWORD disposition)
{
    return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            disposition, nullptr) == TRUE;
}

// The checks run in a child because dropping root cannot be undone, and the parent needs its
// rights back to restore the folders.
TEST(MachineStore, ReadOnlyForAnOrdinaryUser)
{
    ASSERT_TRUE(TurnSystemAnchorsOff());
    {
        // The inner scope closes the writable store before the permissions change.
        const auto machine = OpenSystem(u"ROOT", CERT_SYSTEM_STORE_LOCAL_MACHINE);
        ASSERT_TRUE(machine) << GetLastError();
        ASSERT_TRUE(AddDer(machine.get(), MakeCertificate("Machine Root"), CERT_STORE_ADD_NEW));
    }
    const std::string machineFolder = lz::SystemStorePath(CERT_SYSTEM_STORE_LOCAL_MACHINE);
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    ASSERT_NE(profile, nullptr);
    // Root is not held back by permission bits, so a read-only folder alone would prove nothing in
    // that case.
    const bool root = geteuid() == 0;
    // As root the child becomes "nobody", who may pass through the profile but not
    // write the machine folder; otherwise the folder itself is made read-only.
    ASSERT_EQ(root ? chmod(profile, 0711) : chmod(machineFolder.c_str(), 0555), 0);

    const int result = InChild([&] {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return kSkipped;
        int failures = 0;
        // Clearing the error first makes sure that the code read afterwards was set by this open.
        SetLastError(0);
        if (OpenSystem(u"ROOT", CERT_SYSTEM_STORE_LOCAL_MACHINE) || GetLastError() != ERROR_ACCESS_DENIED)
            failures |= 1;
        const auto reader = OpenSystem(u"Root", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
        if (!reader || Names(reader.get()) != std::vector<std::string>{"Machine Root"}) failures |= 2;
        // Opened read-only, a store that does not exist counts as an empty one; opened for writing
        // below, it must be refused.
        const auto missing = OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
        if (!missing || !Names(missing.get()).empty()) failures |= 4;
        SetLastError(0);
        if (OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE) || GetLastError() != ERROR_ACCESS_DENIED)
            failures |= 8;
        return failures;
    });
    // Both modes are restored before the skip or the check below, whichever of them was changed,
    // so later tests can write again.
    chmod(profile, 0700);
    chmod(machineFolder.c_str(), 0755);
    if (result == kSkipped) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(result, 0) << "failed checks (bits): writable open 1, read-only open 2, missing store 4, writable missing 8";
}

// Six writers and a reader work on one store at once. The parent then checks the exact contents,
// so a lost add, a lost delete or a duplicate shows up.
TEST(SystemStores, SeveralProcessesAddAndDeleteAtOnce)
{
    constexpr int kWriters = 6;
    constexpr int kOwn = 12;
    constexpr int kShared = 4;
    constexpr DWORD kTag = 0x8001;
    // Made before the processes start, so each knows everyone's certificates.
    std::vector<std::vector<std::vector<std::uint8_t>>> own(kWriters);
    for (int p = 0; p < kWriters; ++p)
        for (int i = 0; i < kOwn; ++i)
            own[p].push_back(MakeCertificate("P" + std::to_string(p) + "-" + std::to_string(i)));
    std::vector<std::vector<std::uint8_t>> shared;
    for (int i = 0; i < kShared; ++i) shared.push_back(MakeCertificate("Shared " + std::to_string(i)));
    // Marks 0, 3, 6 and 9, four of each writer's twelve certificates.
    auto deleted = [](int i) { return i % 3 == 0; };
    { ASSERT_TRUE(OpenSystem(u"Busy")); } // the database exists before the race starts

    // The pipe serves as a starting gate. Nothing is written to it: a read returns when the last
    // write end is closed, so all children start close together.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    auto spawn = [&](auto body) {
        const pid_t child = fork();
        if (child == 0) {
            // Each child inherits a copy of the write end, and any copy left open would keep the
            // others waiting.
            close(gate[1]);
            char ignored;
            (void)!read(gate[0], &ignored, 1); // returns when the parent closes its end
            _exit(body());
        }
        children.push_back(child);
    };
    for (int p = 0; p < kWriters; ++p) {
        spawn([&, p] {
            int failures = 0;
            for (int i = 0; i < kOwn; ++i) {
                const auto store = OpenSystem(u"Busy");
                if (!store) return 100 + static_cast<int>(GetLastError() & 0xFF);
                // The property travels with the add: readers see both or neither.
                const auto context = Parse(own[p][i]);
                const std::string tag = "p" + std::to_string(p) + "-" + std::to_string(i);
                CRYPT_DATA_BLOB value = Blob(tag);
                CertSetCertificateContextProperty(context.get(), kTag, 0, &value);
                if (!CertAddCertificateContextToStore(store.get(), context.get(), CERT_STORE_ADD_NEW, nullptr))
                    failures |= 1;
                // The index is shifted by the writer's number, so different writers meet on the
                // same certificate: writer 1 at step 3 and writer 0 at step 0 both add number 0.
                // An existing copy counts as success.
                if (!AddDer(store.get(), shared[(p + i) % kShared], CERT_STORE_ADD_USE_EXISTING)) failures |= 2;
                if (deleted(i)) {
                    // A fresh open, as another program would do it.
                    const auto again = OpenSystem(u"busy");
                    auto sha1 = lz::CertificateSha1(context.get());
                    CRYPT_HASH_BLOB hash{static_cast<DWORD>(sha1.size()), sha1.data()};
                    PCCERT_CONTEXT found =
                        CertFindCertificateInStore(again.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
                    // Deleting also frees the found context, whether it succeeds or not, so it is
                    // not freed here.
                    if (!found || !CertDeleteCertificateFromStore(found)) failures |= 4;
                }
            }
            return failures;
        });
    }
    // A reader that keeps opening the store while the writers work.
    spawn([&] {
        for (int round = 0; round < 40; ++round) {
            // The name differs only in case from the one the writers use and must reach the same
            // store.
            const auto store = OpenSystem(u"BUSY", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG);
            if (!store) return 50;
            for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));)
                if (CommonName(c).rfind("Shared", 0) != 0 && PropertyText(c, kTag) == "<none>") {
                    // Enumeration frees the previous context only when called again, so leaving
                    // early means freeing the current one.
                    CertFreeCertificateContext(c);
                    return 51;
                }
        }
        return 0;
    });
    // Closing the parent's write end, the last one once the children have closed theirs, lets them
    // all go.
    close(gate[0]);
    close(gate[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child " << child << " status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    }

    std::map<std::string, int> seen;
    const auto store = OpenSystem(u"Busy", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG);
    int total = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c)); ++total) ++seen[CommonName(c)];
    // 4 shared and 6 * (12 - 4) = 48 others make 52.
    EXPECT_EQ(total, kShared + kWriters * (kOwn - kOwn / 3));
    for (int i = 0; i < kShared; ++i) EXPECT_EQ(seen["Shared " + std::to_string(i)], 1) << i;
    // A name that was not seen reads as 0, since the map inserts a zero for it; a certificate
    // stored twice would read 2.
    for (int p = 0; p < kWriters; ++p)
        for (int i = 0; i < kOwn; ++i)
            EXPECT_EQ(seen["P" + std::to_string(p) + "-" + std::to_string(i)], deleted(i) ? 0 : 1) << p << "-" << i;

    // The file is opened directly and read-only, so the check cannot change it. SQLite answers
    // with the single row "ok" when it finds no damage.
    lz::SqlitePtr db;
    const std::string path = lz::SystemStorePath(CERT_SYSTEM_STORE_CURRENT_USER) + "/certstores.db";
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), db.put(), SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    lz::SqliteStatementPtr check;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, check.put(), nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)), "ok");
}

} // namespace
