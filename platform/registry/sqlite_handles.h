// Owned SQLite connections and prepared statements for the hives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "platform/base/lasterror.h"

namespace lz::registry {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One use of a cached statement: binds, steps, reads columns, and resets the
// statement when it goes out of scope so the next use starts clean.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    ~StatementUse()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    StatementUse& Bind(int index, std::int64_t value)
    {
        if (result_ == SQLITE_OK) result_ = sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    StatementUse& Bind(int index, std::string_view text)
    {
        if (result_ == SQLITE_OK)
            result_ = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return *this;
    }
    // An empty blob stays a blob (a null pointer would bind NULL).
    StatementUse& BindBlob(int index, std::span<const std::uint8_t> bytes)
    {
        if (result_ != SQLITE_OK) return *this;
        result_ = bytes.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                : sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step()
    {
        if (result_ != SQLITE_OK) return result_;
        return sqlite3_step(statement_);
    }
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

private:
    sqlite3_stmt* statement_;
    int result_ = SQLITE_OK;
};

} // namespace lz::registry

namespace lz::registry {

// The platform's number for a failed SQLite call: a damaged or unreadable file is
// ERROR_BADDB; a hive that cannot be written now (read-only, locked past the busy
// timeout, disk full) is ERROR_ACCESS_DENIED when writing.
inline LONG ErrorFromSqlite(int result, bool writing)
{
    switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return ERROR_BADDB;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    default:
        return writing ? ERROR_ACCESS_DENIED : ERROR_BADDB;
    }
}

} // namespace lz::registry
