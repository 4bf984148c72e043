// Several writers at once: processes and threads on one hive lose and corrupt nothing.
#include <sys/wait.h>

#include <thread>

#include "tests/platform/registry/registry_fixture.h"

#include "platform/base/sqlite.h"

namespace lz::test {
namespace {

using ConcurrencyTest = FreshHives;

// Six writers of 30 rounds leave 180 keys of their own, plus Shared and Temp, so 182 below Stress.
// The thread test runs four writers and expects 122.
constexpr int kProcesses = 6;
constexpr int kRounds = 30;

// Builds the names that Work() writes and ExpectFinalState() looks up again, so both must pass the
// same arguments. Numbered(u"W", 2, 5) gives W2_5, while Numbered(u"K", 5) leaves b at -1 and
// gives K5. Copying char by char into UTF-16 is enough because the number part is plain ASCII.
std::u16string Numbered(const char16_t* prefix, int a, int b = -1)
{
    std::string text = std::to_string(a) + (b >= 0 ? "_" + std::to_string(b) : "");
    return prefix + std::u16string(text.begin(), text.end());
}

// One writer's work: its own keys, keys every writer makes under the same names,
// and keys it makes and deletes again. Returns how many calls failed.
int Work(int writer)
{
    // Failures are counted and not asserted, because a test assertion that fails in a forked child
    // would not be recorded in the parent. The count can be turned into an exit status or handed
    // back by a thread.
    int failures = 0;
    auto check = [&](LONG result) { failures += result != ERROR_SUCCESS; };
    for (int round = 0; round < kRounds; ++round) {
        OpenKey own, shared, temporary;
        check(Create(HKEY_CURRENT_USER, (u"Software\\Stress\\" + Numbered(u"W", writer, round)).c_str(), own));
        check(SetDword(own, u"Round", static_cast<DWORD>(round)));
        check(SetText(own, u"Writer", Numbered(u"", writer)));
        // All writers race to create the same key in a round, and each then adds a value under its
        // own name. In round 5 key K5 collects From0, From1 and so on, so a lost write shows up as
        // a missing value.
        check(Create(HKEY_CURRENT_USER, (u"Software\\Stress\\Shared\\" + Numbered(u"K", round)).c_str(), shared));
        check(SetDword(shared, Numbered(u"From", writer).c_str(), static_cast<DWORD>(writer)));
        // The delete takes away T2_5 together with Deeper, but leaves Temp, which the other
        // writers are using at the same time.
        const std::u16string temporaryPath = u"Software\\Stress\\Temp\\" + Numbered(u"T", writer, round);
        check(Create(HKEY_CURRENT_USER, (temporaryPath + u"\\Deeper").c_str(), temporary));
        check(SetDword(temporary, u"x", 1));
        check(RegDeleteTreeW(HKEY_CURRENT_USER, temporaryPath.c_str()));
        DWORD size = 0;
        LONG gone = RegQueryValueExW(own, u"Missing", nullptr, nullptr, nullptr, &size);
        // The value was never set, so here only "not found" counts as correct, and success would
        // be a failure.
        failures += gone != ERROR_FILE_NOT_FOUND;
    }
    return failures;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this function, so both
// tests call it last.
void ExpectFinalState(const std::string& databasePath, int writers)
{
    OpenKey stress;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Stress", stress), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(stress).size(), static_cast<std::size_t>(writers * kRounds + 2)); // + Shared, Temp
    for (int writer = 0; writer < writers; ++writer)
        for (int round = 0; round < kRounds; ++round) {
            OpenKey own;
            ASSERT_EQ(Open(stress, Numbered(u"W", writer, round).c_str(), own), ERROR_SUCCESS);
            DWORD value = 0, size = sizeof value;
            ASSERT_EQ(RegQueryValueExW(own, u"Round", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(round));
        }
    OpenKey shared;
    ASSERT_EQ(Open(stress, u"Shared", shared), ERROR_SUCCESS);
    const auto names = SubkeyNames(shared);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kRounds)) << "each shared key exactly once";
    for (const auto& name : names) {
        OpenKey key;
        ASSERT_EQ(Open(shared, name.c_str(), key), ERROR_SUCCESS);
        // One value per writer; fewer would mean that one writer's change overwrote another's.
        EXPECT_EQ(ValueNames(key).size(), static_cast<std::size_t>(writers));
    }
    OpenKey temporary;
    ASSERT_EQ(Open(stress, u"Temp", temporary), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(temporary).empty());

    // Reads the database file directly, past the registry calls. SQLite answers the check with the
    // single row "ok" when it finds no damage.
    lz::SqlitePtr db;
    ASSERT_EQ(sqlite3_open_v2(databasePath.c_str(), db.put(), SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    lz::SqliteStatementPtr statement;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, statement.put(), nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)), "ok");
}

TEST_F(ConcurrencyTest, ProcessesWritingOneHiveAtOnce)
{
    // The children open the hive themselves; this process first touches it afterwards.
    std::vector<pid_t> children;
    for (int writer = 0; writer < kProcesses; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit keeps the child from running the rest of the test program, and turns any number of
        // failed calls into status 1.
        if (child == 0) _exit(Work(writer) == 0 ? 0 : 1);
        children.push_back(child);
    }
    // Waiting starts only once all children have been forked, since waiting inside the first loop
    // would run the writers one after another.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failed call";
    }
    ExpectFinalState(userFolder + "/lumenazem/registry.db", kProcesses);
}

TEST_F(ConcurrencyTest, ThreadsSharingOneConnection)
{
    // Sized in advance, so each thread writes to its own element and the vector never moves. That
    // needs no lock, as the results are read only after the joins.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 4; ++writer)
        threads.emplace_back([writer, &failures] { failures[writer] = Work(writer); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    ExpectFinalState(userFolder + "/lumenazem/registry.db", 4);
}

} // namespace
} // namespace lz::test
