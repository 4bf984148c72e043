// Store holders over system, duplicate and memory stores, and the collections that
// LoadCollection builds from them.
#include "platform/ui/messagebox.h"
#include "platform/ui/scripted.h"
#include "src/control/cert_filter.h"
#include "src/control/store_holder.h"
#include "src/foundation/result_codes.h"
#include "src/runtime/module_state.h"
#include "src/runtime/process_flags.h"
#include "store_test_support.h"

#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lz::Certificate;
using lz::Certificates;
using lz::ComPtr;
using lz::StoreHolder;
using lz::test::CommonNames;
using Names = std::vector<std::string>;

// Exit code for a child that could not change user. It must stay apart from the failure bits,
// which add up to at most 15, from 100 for a failed opening, and from the codes from 128 up for
// signals.
constexpr int kSkipped = 77;

class StoreHolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        lz::test::ForgetSystemStores();
        // This flag is shared by the whole process and a failed opening leaves it set, so it is
        // cleared before each test.
        lz::StoreReadOnly = false;
        lz::ui::scripted::Use();
        lz::ui::scripted::Reset();
    }
    void TearDown() override { lz::test::ForgetSystemStores(); }

    // S_OK does not prove that the store was opened: a failed opening also succeeds here, with a
    // null Store() and an empty collection. Tests that need a real store check Store() themselves.
    static std::unique_ptr<StoreHolder> OpenSystem(const char* name, LONG location, LONG language = 0)
    {
        std::unique_ptr<StoreHolder> holder;
        EXPECT_EQ(StoreHolder::OpenSystemStore(name, location, language, holder), S_OK);
        return holder;
    }
};

TEST_F(StoreHolderTest, WrapsEveryCertificateInStoreOrderWithTheHolderFlags)
{
    struct Case {
        LONG location;
        LONG language;
        DWORD kept;  // where the listed certificates are
        DWORD other; // a store of the same name elsewhere, never listed
    };
    // Location 0 selects the current user and 7 the local machine. Using 7 instead of 1 also shows
    // that the certificates carry the value as given, not reduced to 1.
    for (const Case c : {Case{0, 1, CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE},
                         Case{7, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}}) {
        SCOPED_TRACE(c.location);
        // The second round swaps the two locations. Without this, "Elsewhere", put in the machine
        // store by the first round, would appear in the second round's list.
        lz::test::ForgetSystemStores();
        lz::test::AddToSystemStore(u"Order", c.kept, {"Carol", "Alice", "Bob"});
        lz::test::AddToSystemStore(u"Order", c.other, {"Elsewhere"});

        // Names are narrow text and compared without regard to case.
        const auto holder = OpenSystem("ORDER", c.location, c.language);
        ASSERT_NE(holder->Store(), nullptr);
        EXPECT_EQ(CommonNames(holder->Collection()), (Names{"Carol", "Alice", "Bob"}));
        for (std::size_t i = 0; i < holder->Collection().Size(); ++i) {
            EXPECT_EQ(holder->Collection().CertificateAt(i)->LocationFlag(), c.location);
            EXPECT_EQ(holder->Collection().CertificateAt(i)->LanguageFlag(), c.language);
        }
    }
    // An ordinary opening must neither set the read-only flag nor show a message.
    EXPECT_FALSE(lz::StoreReadOnly);
    EXPECT_TRUE(lz::ui::scripted::Shown().empty());
}

TEST_F(StoreHolderTest, ReloadListsWhatTheStoreHoldsNowInNewObjects)
{
    lz::test::AddToSystemStore(u"MY", CERT_SYSTEM_STORE_CURRENT_USER, {"Alice", "Bob"});
    const auto holder = OpenSystem("MY", 0);
    // Takes a reference of its own, so that the object can be examined after Reload has dropped it
    // from the collection.
    const ComPtr<Certificate> alice(holder->Collection().CertificateAt(0));

    // Changed through another handle, as another program would change it.
    lz::test::AddToSystemStore(u"my", CERT_SYSTEM_STORE_CURRENT_USER, {"Dave"});
    {
        const lz::CertStorePtr other(
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
        // The deletion below frees this context whether or not it succeeds, so it must not be
        // freed or used again.
        PCCERT_CONTEXT first = CertEnumCertificatesInStore(other.get(), nullptr);
        ASSERT_TRUE(CertDeleteCertificateFromStore(first));
    }
    // The collection is a snapshot: the deletion of Alice and the addition of Dave stay invisible
    // until Reload.
    EXPECT_EQ(CommonNames(holder->Collection()), (Names{"Alice", "Bob"}));
    ASSERT_EQ(holder->Reload(), S_OK);
    EXPECT_EQ(CommonNames(holder->Collection()), (Names{"Bob", "Dave"}));

    // An object given up by the holder lives on while someone holds it.
    EXPECT_EQ(alice->SubjectText(), u"CN=Alice");
    // A second Reload with nothing changed must rebuild the list, not append to it, or Bob and
    // Dave would appear twice.
    ASSERT_EQ(holder->Reload(), S_OK);
    EXPECT_EQ(CommonNames(holder->Collection()), (Names{"Bob", "Dave"}));
}

TEST_F(StoreHolderTest, StoreThatCannotBeOpenedIsReportedOnceAndStaysEmpty)
{
    // A database that is a folder opens neither writable nor read-only.
    std::filesystem::create_directories(lz::test::StoreDatabase(CERT_SYSTEM_STORE_CURRENT_USER));
    const auto holder = OpenSystem("MY", 0);
    EXPECT_EQ(holder->Store(), nullptr);
    EXPECT_EQ(holder->Collection().Size(), 0u);
    EXPECT_TRUE(lz::StoreReadOnly); // set before the read-only attempt

    // Reloading without a store succeeds, leaves the collection empty and must not repeat the
    // message, hence the single entry expected below.
    ASSERT_EQ(holder->Reload(), S_OK);
    EXPECT_EQ(holder->Collection().Size(), 0u);
    const auto shown = lz::ui::scripted::Shown();
    // Stops the test if the count is wrong, since the checks below index the first entry.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].caption, u"Error");
    EXPECT_EQ(shown[0].text, u"打开证书库失败");
    EXPECT_EQ(shown[0].style, MB_OK);
}

// Runs body in a child process; its result is the child's exit code.
template <typename Body>
int InChild(Body body)
{
    // Body runs in a copy of the process, so a changed user or global flag there does not reach
    // the tests that follow.
    const pid_t child = fork();
    // Leaves without running the exit handlers or flushing the output buffers copied from the
    // parent. Checks made in the child must be returned as a number, because its test results are
    // lost.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // An exit code passes through unchanged; death by a signal is reported as 128 plus its number,
    // so signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(StoreHolderTest, StoreOpenedOnlyReadOnlyIsListedAndSetsStoreReadOnly)
{
    lz::test::AddToSystemStore(u"MY", CERT_SYSTEM_STORE_CURRENT_USER, {"Alice"});
    const std::string folder = lz::SystemStorePath(CERT_SYSTEM_STORE_CURRENT_USER);
    const std::string database = lz::test::StoreDatabase(CERT_SYSTEM_STORE_CURRENT_USER).string();
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    ASSERT_NE(profile, nullptr);
    const std::string user = std::string(profile) + "/user";
    const bool root = geteuid() == 0;
    // The store is made read-only for its owner; as root the child becomes "nobody",
    // who is given the folder (a data folder must be its user's own) and is not
    // exempt from its modes.
    if (root) {
        // Each call returns 0 or -1, so the combined value is 0 only if all succeeded. Mode 0711
        // lets the other user pass through the parent folders to reach the store without being
        // able to list them.
        ASSERT_EQ(chmod(profile, 0711) | chmod(user.c_str(), 0711) | chown(folder.c_str(), 65534, 65534) |
                      chown(database.c_str(), 65534, 65534),
                  0);
    }
    // The folder loses write permission as well as the database, so the child can't create files
    // next to it either.
    ASSERT_EQ(chmod(folder.c_str(), 0500) | chmod(database.c_str(), 0400), 0);
    // Built before the fork, so the child only has to try adding it.
    const ComPtr<Certificate> bob = lz::test::WrapDer(lz::test::MakeCertificate("Bob"));

    const int result = InChild([&] {
        // The group must change first: once the user is no longer root, the process may not change
        // its group.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return kSkipped;
        int failures = 0;
        std::unique_ptr<StoreHolder> holder;
        // The remaining checks need an open store, so failing here returns at once with a code
        // that no combination of bits can produce.
        if (StoreHolder::OpenSystemStore("MY", 0, 0, holder) != S_OK || !holder->Store()) return 100;
        if (CommonNames(holder->Collection()) != Names{"Alice"}) failures |= 1;
        if (!lz::StoreReadOnly) failures |= 2;
        if (!lz::ui::scripted::Shown().empty()) failures |= 4;
        ComPtr<Certificate> stored;
        // The add must report access denied and also leave the output empty; either one going
        // wrong sets bit 8. Together with a wrong list, for example, the child would return 1 | 8
        // = 9.
        if (holder->AddCertificate(*bob.get(), stored) != lz::ResultFromPlatformError(ERROR_ACCESS_DENIED) || stored)
            failures |= 8;
        return failures;
    });
    // Ownership and modes are put back before the result is judged, because the skip below returns
    // early and later tests use the same profile.
    chmod(profile, 0700);
    if (root) static_cast<void>(chown(folder.c_str(), 0, 0) | chown(database.c_str(), 0, 0));
    chmod(folder.c_str(), 0700);
    chmod(database.c_str(), 0600);
    if (result == kSkipped) GTEST_SKIP() << "cannot become an unprivileged user";
    EXPECT_EQ(result, 0) << "failed checks (bits): listed 1, StoreReadOnly 2, no message 4, add refused 8";
}

TEST_F(StoreHolderTest, DuplicateKeepsItsOwnReferenceAndMemoryStoreStartsEmpty)
{
    lz::CertStorePtr memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    for (const char* name : {"Alice", "Bob"}) {
        const auto der = lz::test::MakeCertificate(name);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(memory.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    std::unique_ptr<StoreHolder> duplicate;
    ASSERT_EQ(StoreHolder::OpenDuplicate(memory.get(), duplicate), S_OK);
    // A memory store disappears with its last reference. Reloading after the original handle is
    // closed therefore works only if the holder has a reference of its own.
    memory.reset();
    ASSERT_EQ(duplicate->Reload(), S_OK);
    EXPECT_EQ(CommonNames(duplicate->Collection()), (Names{"Alice", "Bob"}));
    EXPECT_EQ(duplicate->Collection().CertificateAt(1)->LocationFlag(), 0);

    std::unique_ptr<StoreHolder> empty;
    ASSERT_EQ(StoreHolder::OpenMemoryStore(empty), S_OK);
    EXPECT_NE(empty->Store(), nullptr);
    EXPECT_EQ(empty->Collection().Size(), 0u);
}

TEST_F(StoreHolderTest, AddCertificateReplacesAndReturnsANewObjectOutsideTheCollection)
{
    std::unique_ptr<StoreHolder> holder;
    ASSERT_EQ(StoreHolder::OpenMemoryStore(holder), S_OK);
    // Both flags are 1 here so that the zeros expected below can only come from the holder, not
    // from the certificate passed in.
    const ComPtr<Certificate> given = lz::test::WrapDer(lz::test::MakeCertificate("Alice"), 1, 1);

    ComPtr<Certificate> stored;
    ASSERT_EQ(holder->AddCertificate(*given.get(), stored), S_OK);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.get(), given.get());
    // The returned object wraps the context inside the holder's store, not the separate context
    // that was given.
    EXPECT_EQ(stored->Context()->hCertStore, holder->Store());
    EXPECT_EQ(stored->LanguageFlag(), 0);
    EXPECT_EQ(stored->LocationFlag(), 0);
    // Adding changes the store but not the collection, which catches up only at Reload.
    EXPECT_EQ(holder->Collection().Size(), 0u);

    ComPtr<Certificate> again;
    // Adding the same certificate again replaces the stored one instead of failing or adding a
    // second, so Reload lists one Alice.
    ASSERT_EQ(holder->AddCertificate(*given.get(), again), S_OK);
    ASSERT_EQ(holder->Reload(), S_OK);
    EXPECT_EQ(CommonNames(holder->Collection()), (Names{"Alice"}));

    ComPtr<Certificate> empty;
    // A newly made object has no certificate in it; adding it is refused and the output stays
    // empty.
    ASSERT_EQ(lz::MakeObject<Certificate>(empty), S_OK);
    ComPtr<Certificate> none;
    EXPECT_EQ(holder->AddCertificate(*empty.get(), none), E_INVALIDARG);
    EXPECT_FALSE(none);
}

TEST_F(StoreHolderTest, LoadCollectionTakesWhatTheFilterAcceptsInHolderOrder)
{
    lz::test::AddToSystemStore(u"MY", CERT_SYSTEM_STORE_CURRENT_USER, {"Alice", "Bob", "Carol", "Bob Two"});
    // Taken before any object of this test exists. The inner block releases them all, so a higher
    // count at the end would mean a leaked reference.
    const LONG baseline = lz::ModuleLockCount.load();
    {
        auto holder = OpenSystem("MY", 0);
        ComPtr<lz::CertFilter> filter;
        ASSERT_EQ(lz::MakeObject<lz::CertFilter>(filter), S_OK);

        ComPtr<Certificates> all;
        // A null filter accepts everything, as does a filter with no criteria set.
        ASSERT_EQ(lz::LoadCollection(*holder, nullptr, all), S_OK);
        EXPECT_EQ(CommonNames(*all.get()), (Names{"Alice", "Bob", "Carol", "Bob Two"}));
        // Equal pointers show that the certificates are shared with the holder, not copied,
        // although each call builds a separate collection.
        EXPECT_EQ(all->CertificateAt(2), holder->Collection().CertificateAt(2)); // the holder's own objects
        ComPtr<Certificates> unrestricted;
        ASSERT_EQ(lz::LoadCollection(*holder, filter.get(), unrestricted), S_OK);
        EXPECT_NE(unrestricted.get(), all.get());
        EXPECT_EQ(unrestricted->Size(), 4u);

        // A literal pattern must equal the whole subject, so "CN=Bob" leaves out "CN=Bob Two".
        ASSERT_EQ(filter->put_Subject(lz::Bstr(u"CN=Bob").get()), S_OK);
        ComPtr<Certificates> bobs;
        ASSERT_EQ(lz::LoadCollection(*holder, filter.get(), bobs), S_OK);
        EXPECT_EQ(CommonNames(*bobs.get()), (Names{"Bob"}));

        // The collections keep their certificates when the holder goes.
        holder.reset();
        EXPECT_EQ(CommonNames(*all.get()), (Names{"Alice", "Bob", "Carol", "Bob Two"}));
    }
    EXPECT_EQ(lz::ModuleLockCount.load(), baseline);
}

} // namespace
