/*
 * Checks how SQLite results become Windows error codes and how the statement wrapper binds, steps
 * and reads. The same SQLite result can map to different codes depending on whether a hive is
 * read, a hive is written or a store is used. The statement test runs against an in-memory
 * database.
 */
#include "platform/base/sqlite.h"

#include <gtest/gtest.h>

namespace {

using lz::SqliteUse;

TEST(ErrorFromSqlite, OneMapForTheHivesAndTheStores)
{
    struct Case {
        int result;
        DWORD hiveRead, hiveWrite, store;
    };
    // SQLITE_CORRUPT_INDEX is an extended code, 11 | 3 << 8 = 779, and must still be recognised as
    // damage. The last three rows are the ones where reading and writing a hive differ.
    const Case cases[] = {
        {SQLITE_DONE, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
        {SQLITE_NOTADB, ERROR_BADDB, ERROR_BADDB, ERROR_INVALID_DATA},
        {SQLITE_CORRUPT_INDEX, ERROR_BADDB, ERROR_BADDB, ERROR_INVALID_DATA},
        {SQLITE_READONLY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {SQLITE_FULL, ERROR_DISK_FULL, ERROR_DISK_FULL, ERROR_DISK_FULL},
        {SQLITE_BUSY, ERROR_BADDB, ERROR_ACCESS_DENIED, ERROR_BUSY},
        {SQLITE_CANTOPEN, ERROR_BADDB, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {SQLITE_IOERR, ERROR_BADDB, ERROR_ACCESS_DENIED, ERROR_CANTWRITE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lz::ErrorFromSqlite(c.result, SqliteUse::HiveRead), c.hiveRead) << c.result;
        EXPECT_EQ(lz::ErrorFromSqlite(c.result, SqliteUse::HiveWrite), c.hiveWrite) << c.result;
        EXPECT_EQ(lz::ErrorFromSqlite(c.result, SqliteUse::Store), c.store) << c.result;
    }
}

TEST(SqliteStatement, BindsTextAndEmptyBlobsAndKeepsTheFirstFailure)
{
    // Declared before the statements, so it is destroyed after them. The in-memory database exists
    // only as long as this connection.
    lz::SqlitePtr db;
    ASSERT_EQ(sqlite3_open_v2(":memory:", db.put(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_TRUE(lz::SqliteStatement(db.get(), "CREATE TABLE t(a TEXT, b BLOB)").Run());
    // Parameters count from 1, while the columns read below count from 0.
    ASSERT_TRUE(lz::SqliteStatement(db.get(), "INSERT INTO t VALUES (?1, ?2)")
                    .Bind(1, std::string_view("it's"))
                    .Bind(2, std::span<const std::uint8_t>())
                    .Run());
    lz::SqliteStatement read(db.get(), "SELECT a, typeof(b) FROM t");
    ASSERT_EQ(read.Step(), SQLITE_ROW);
    EXPECT_EQ(read.Text(0), "it's");
    EXPECT_EQ(read.Text(1), "blob") << "an empty blob is not NULL";

    // Preparing fails because the table does not exist. Bind and Step must carry that first error
    // along; binding to a null statement would otherwise report SQLITE_MISUSE.
    lz::SqliteStatement bad(db.get(), "SELECT nothing FROM nowhere");
    EXPECT_EQ(bad.Bind(1, std::int64_t{1}).Step(), SQLITE_ERROR);
}

} // namespace
