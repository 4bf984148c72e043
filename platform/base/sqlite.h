// SQLite for the hives and the certificate stores: owned connections and statements,
// bound values, a transaction, and the one map from SQLite results to the
// platform's error numbers.
#pragma once

#include "platform/base/lasterror.h"
#include "platform/base/unique_handle.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace lz {

using SqlitePtr = UniqueHandle<HandleTraits<sqlite3*, sqlite3_close_v2>>;
using SqliteStatementPtr = UniqueHandle<HandleTraits<sqlite3_stmt*, sqlite3_finalize>>;

// Who asks for a failure's number: the hives answer as the registry calls do, the
// certificate stores as the store calls do.
enum class SqliteUse { HiveRead, HiveWrite, Store };

// The platform's number for a failed SQLite call (extended results count as their
// primary one):
//   result                  HiveRead         HiveWrite        Store
//   OK, ROW, DONE           ERROR_SUCCESS    ERROR_SUCCESS    ERROR_SUCCESS
//   NOTADB, CORRUPT         ERROR_BADDB      ERROR_BADDB      ERROR_INVALID_DATA
//   READONLY, PERM, AUTH    ERROR_ACCESS_DENIED (all three)
//   FULL                    ERROR_DISK_FULL (all three)
//   CANTOPEN                ERROR_BADDB      ACCESS_DENIED    ACCESS_DENIED
//   BUSY, LOCKED            ERROR_BADDB      ACCESS_DENIED    ERROR_BUSY
//   NOMEM                   ERROR_BADDB      ACCESS_DENIED    E_OUTOFMEMORY
//   anything else           ERROR_BADDB      ACCESS_DENIED    ERROR_CANTWRITE
inline DWORD ErrorFromSqlite(int result, SqliteUse use)
{
    const bool store = use == SqliteUse::Store;
    switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return store ? ERROR_INVALID_DATA : ERROR_BADDB;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    default:
        break;
    }
    if (use == SqliteUse::HiveRead) return ERROR_BADDB;
    if (use == SqliteUse::HiveWrite) return ERROR_ACCESS_DENIED;
    switch (result & 0xFF) {
    case SQLITE_CANTOPEN: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_NOMEM: return static_cast<DWORD>(E_OUTOFMEMORY);
    default: return ERROR_CANTWRITE;
    }
}

// Binding, stepping and reading columns; values are always bound, never spliced into
// the text. The first failure sticks: later binds do nothing and Step returns it.
template <class Self> class SqliteStatementCalls {
public:
    Self& Bind(int index, std::int64_t value)
    {
        if (result_ == SQLITE_OK) result_ = sqlite3_bind_int64(statement_, index, value);
        return self();
    }
    Self& Bind(int index, std::string_view text)
    {
        if (result_ == SQLITE_OK)
            result_ = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return self();
    }
    // An empty blob stays a blob (a null pointer would bind NULL).
    Self& Bind(int index, std::span<const std::uint8_t> bytes)
    {
        if (result_ != SQLITE_OK) return self();
        result_ = bytes.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                : sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        return self();
    }
    Self& BindBlob(int index, std::span<const std::uint8_t> bytes) { return Bind(index, bytes); }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step()
    {
        if (result_ != SQLITE_OK) return result_;
        return sqlite3_step(statement_);
    }
    // Runs a statement that returns no rows.
    bool Run() { return Step() == SQLITE_DONE; }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string_view Text(int column) const
    {
        const auto* text = sqlite3_column_text(statement_, column);
        return text ? std::string_view(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string_view();
    }
    std::vector<std::uint8_t> Blob(int column) const
    {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        return bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
    }

protected:
    SqliteStatementCalls() = default;
    sqlite3_stmt* statement_ = nullptr;
    int result_ = SQLITE_OK;

private:
    Self& self() { return static_cast<Self&>(*this); }
};

// A statement prepared for one use and finalized after it.
class SqliteStatement : public SqliteStatementCalls<SqliteStatement> {
public:
    SqliteStatement(sqlite3* db, std::string_view sql)
    {
        result_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), owned_.put(), nullptr);
        statement_ = owned_.get();
    }

private:
    SqliteStatementPtr owned_;
};

// One use of a cached statement: reset when it goes out of scope so the next use
// starts clean.
class SqliteStatementUse : public SqliteStatementCalls<SqliteStatementUse> {
public:
    explicit SqliteStatementUse(sqlite3_stmt* statement) { statement_ = statement; }
    ~SqliteStatementUse()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    SqliteStatementUse(const SqliteStatementUse&) = delete;
    SqliteStatementUse& operator=(const SqliteStatementUse&) = delete;
};

// BEGIN IMMEDIATE (or a deferred read transaction) that rolls back unless committed.
class SqliteTransaction {
public:
    enum class Kind { Read, Write };
    SqliteTransaction(sqlite3* db, Kind kind) : db_(db)
    {
        result_ = sqlite3_exec(db, kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
        open_ = result_ == SQLITE_OK;
    }
    ~SqliteTransaction()
    {
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    bool Began() const { return open_; }
    int Result() const { return result_; }
    bool Commit()
    {
        if (!open_) return false;
        result_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        open_ = result_ != SQLITE_OK && sqlite3_get_autocommit(db_) == 0;
        return result_ == SQLITE_OK;
    }

private:
    sqlite3* db_;
    int result_;
    bool open_;
};

} // namespace lz
