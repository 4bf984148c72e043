// Owned SQLite connections and statements, and a write transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace lz::crypt {

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

// One prepared statement; values are always bound, never spliced into the text.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql)
    {
        sqlite3_stmt* statement = nullptr;
        result_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        statement_.reset(statement);
    }
    Statement& Bind(int index, std::int64_t value)
    {
        if (result_ == SQLITE_OK) result_ = sqlite3_bind_int64(statement_.get(), index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view text)
    {
        if (result_ == SQLITE_OK)
            result_ = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8);
        return *this;
    }
    // An empty blob stays a blob (a null pointer would bind NULL).
    Statement& Bind(int index, std::span<const std::uint8_t> bytes)
    {
        if (result_ != SQLITE_OK) return *this;
        result_ = bytes.empty()
                      ? sqlite3_bind_zeroblob(statement_.get(), index, 0)
                      : sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step()
    {
        if (result_ != SQLITE_OK) return result_;
        return sqlite3_step(statement_.get());
    }
    // Runs a statement that returns no rows.
    bool Run() { return Step() == SQLITE_DONE; }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }
    std::string_view Text(int column) const
    {
        const auto* text = sqlite3_column_text(statement_.get(), column);
        return text ? std::string_view(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)))
                    : std::string_view();
    }
    std::vector<std::uint8_t> Blob(int column) const
    {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), column));
        const int size = sqlite3_column_bytes(statement_.get(), column);
        return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
    }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
    int result_ = SQLITE_OK;
};

// BEGIN IMMEDIATE (or a deferred read transaction) that rolls back unless committed.
class Transaction {
public:
    enum class Kind { Read, Write };
    Transaction(sqlite3* db, Kind kind) : db_(db)
    {
        result_ = sqlite3_exec(db, kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
        open_ = result_ == SQLITE_OK;
    }
    ~Transaction()
    {
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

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

} // namespace lz::crypt
