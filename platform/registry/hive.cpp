// Keys and values of one hive. Each operation is one transaction: writers take the
// write lock up front (BEGIN IMMEDIATE), readers read one snapshot.
#include "platform/registry/hive.h"

#include "platform/base/lasterror.h"

namespace lz::registry {

class Hive::Transaction {
public:
    Transaction(Hive& hive, Access access) : hive_(hive), access_(access) {}
    ~Transaction()
    {
        if (open_) sqlite3_exec(hive_.connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    [[nodiscard]] LONG Begin()
    {
        const LONG result = hive_.Execute(access_ == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN", access_);
        open_ = result == ERROR_SUCCESS;
        return result;
    }
    [[nodiscard]] LONG Commit()
    {
        const LONG result = hive_.Execute("COMMIT", access_);
        if (result == ERROR_SUCCESS) open_ = false;
        return result;
    }

private:
    Hive& hive_;
    Access access_;
    bool open_ = false;
};

template <class Body>
LONG Hive::Read(KeyId key, LONG absentRoot, Body&& body)
{
    std::lock_guard lock(mutex_);
    LONG result = OpenForReading();
    if (result == ERROR_FILE_NOT_FOUND) return key == kRootKeyId ? absentRoot : static_cast<LONG>(ERROR_KEY_DELETED);
    if (result != ERROR_SUCCESS) return result;
    Transaction transaction(*this, Access::Read);
    if ((result = transaction.Begin()) != ERROR_SUCCESS) return result;
    bool exists = false;
    if ((result = KeyExists(key, exists)) != ERROR_SUCCESS) return result;
    if (!exists) return ERROR_KEY_DELETED;
    result = body();
    const LONG committed = transaction.Commit();
    return result != ERROR_SUCCESS ? result : committed;
}

template <class Body>
LONG Hive::Write(KeyId key, Body&& body)
{
    std::lock_guard lock(mutex_);
    LONG result = OpenForWriting();
    if (result != ERROR_SUCCESS) return result;
    Transaction transaction(*this, Access::Write);
    if ((result = transaction.Begin()) != ERROR_SUCCESS) return result;
    bool exists = false;
    if ((result = KeyExists(key, exists)) != ERROR_SUCCESS) return result;
    if (!exists) return ERROR_KEY_DELETED;
    if ((result = body()) != ERROR_SUCCESS) return result;
    if ((result = transaction.Commit()) == ERROR_SUCCESS) ++commits_;
    return result;
}

LONG Hive::ChangeStamp(std::pair<std::int64_t, std::uint64_t>& stamp)
{
    std::lock_guard lock(mutex_);
    LONG result = OpenForReading();
    if (result == ERROR_FILE_NOT_FOUND) {
        stamp = {0, commits_};
        return ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS) return result;
    // data_version moves when another connection commits; commits_ counts our own.
    sqlite3_stmt* statement = nullptr;
    if ((result = Prepare("PRAGMA data_version", statement, Access::Read))) return result;
    SqliteStatementUse use(statement);
    const int step = use.Step();
    if (step != SQLITE_ROW) return HiveError(step, false);
    stamp = {use.Integer(0), commits_};
    return ERROR_SUCCESS;
}

LONG Hive::KeyExists(KeyId key, bool& exists)
{
    sqlite3_stmt* statement = nullptr;
    if (LONG result = Prepare("SELECT 1 FROM keys WHERE id = ?1", statement, Access::Read)) return result;
    SqliteStatementUse use(statement);
    const int step = use.Bind(1, key).Step();
    exists = step == SQLITE_ROW;
    return HiveError(step, false);
}

LONG Hive::Walk(KeyId base, const Path& path, KeyId& found)
{
    sqlite3_stmt* statement = nullptr;
    if (LONG result = Prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", statement, Access::Read))
        return result;
    KeyId current = base;
    for (const auto& part : path) {
        SqliteStatementUse use(statement);
        const int step = use.Bind(1, current).Bind(2, FoldedStorage(part)).Step();
        if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (step != SQLITE_ROW) return HiveError(step, false);
        current = use.Integer(0);
    }
    found = current;
    return ERROR_SUCCESS;
}

LONG Hive::HasSubkeys(KeyId key, bool& has)
{
    sqlite3_stmt* statement = nullptr;
    if (LONG result = Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", statement, Access::Read)) return result;
    SqliteStatementUse use(statement);
    const int step = use.Bind(1, key).Step();
    has = step == SQLITE_ROW;
    return HiveError(step, false);
}

LONG Hive::Find(KeyId base, const Path& path, KeyId& found)
{
    if (base == kRootKeyId && path.empty()) {
        found = kRootKeyId;
        return ERROR_SUCCESS;
    }
    return Read(base, ERROR_FILE_NOT_FOUND, [&] { return Walk(base, path, found); });
}

LONG Hive::Create(KeyId base, const Path& path, KeyId& key, bool& created)
{
    created = false;
    return Write(base, [&]() -> LONG {
        sqlite3_stmt* find = nullptr;
        sqlite3_stmt* insert = nullptr;
        if (LONG result = Prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", find, Access::Write))
            return result;
        if (LONG result = Prepare("INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)", insert, Access::Write))
            return result;
        KeyId current = base;
        for (const auto& part : path) {
            const std::string folded = FoldedStorage(part);
            {
                SqliteStatementUse use(find);
                const int step = use.Bind(1, current).Bind(2, folded).Step();
                if (step == SQLITE_ROW) {
                    current = use.Integer(0);
                    continue;
                }
                if (step != SQLITE_DONE) return HiveError(step, true);
            }
            SqliteStatementUse use(insert);
            const int step = use.Bind(1, current).Bind(2, ToStorage(part)).Bind(3, folded).Step();
            if (step != SQLITE_DONE) return HiveError(step, true);
            current = sqlite3_last_insert_rowid(connection_.get());
            created = true;
        }
        key = current;
        return ERROR_SUCCESS;
    });
}

LONG Hive::QueryValue(KeyId key, std::u16string_view name, Value& value)
{
    return Read(key, ERROR_FILE_NOT_FOUND, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("SELECT name, type, data FROM key_values WHERE key = ?1 AND folded = ?2", statement,
                                  Access::Read))
            return result;
        SqliteStatementUse use(statement);
        const int step = use.Bind(1, key).Bind(2, FoldedStorage(name)).Step();
        if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (step != SQLITE_ROW) return HiveError(step, false);
        value.name = FromStorage(use.Text(0));
        value.type = static_cast<DWORD>(use.Integer(1));
        value.data = use.Blob(2);
        return ERROR_SUCCESS;
    });
}

LONG Hive::SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data)
{
    return Write(key, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        // An existing value keeps its spelling and its place in the enumeration.
        if (LONG result = Prepare("INSERT INTO key_values(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                                  "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
                                  statement, Access::Write))
            return result;
        SqliteStatementUse use(statement);
        const int step = use.Bind(1, key)
                             .Bind(2, ToStorage(name))
                             .Bind(3, FoldedStorage(name))
                             .Bind(4, static_cast<std::int64_t>(type))
                             .BindBlob(5, data)
                             .Step();
        return HiveError(step, true);
    });
}

LONG Hive::DeleteValue(KeyId key, std::u16string_view name)
{
    return Write(key, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("DELETE FROM key_values WHERE key = ?1 AND folded = ?2", statement, Access::Write))
            return result;
        SqliteStatementUse use(statement);
        const int step = use.Bind(1, key).Bind(2, FoldedStorage(name)).Step();
        if (step != SQLITE_DONE) return HiveError(step, true);
        return static_cast<LONG>(sqlite3_changes(connection_.get()) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    });
}

namespace {
constexpr const char* kDeleteTreeValues =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
    "DELETE FROM key_values WHERE key IN tree";
constexpr const char* kDeleteTreeKeys =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
    "DELETE FROM keys WHERE id IN tree";
} // namespace

LONG Hive::DeleteKey(KeyId base, const Path& path, bool wholeTree)
{
    return Write(base, [&]() -> LONG {
        KeyId target = base;
        if (LONG result = Walk(base, path, target)) return result;
        if (target == kRootKeyId) return ERROR_ACCESS_DENIED;
        if (!wholeTree) {
            bool has = false;
            if (LONG result = HasSubkeys(target, has)) return result;
            if (has) return ERROR_ACCESS_DENIED;
        }
        for (const char* sql : {kDeleteTreeValues, kDeleteTreeKeys}) {
            sqlite3_stmt* statement = nullptr;
            if (LONG result = Prepare(sql, statement, Access::Write)) return result;
            SqliteStatementUse use(statement);
            const int step = use.Bind(1, target).Step();
            if (step != SQLITE_DONE) return HiveError(step, true);
        }
        return ERROR_SUCCESS;
    });
}

LONG Hive::DeleteContents(KeyId key)
{
    return Write(key, [&]() -> LONG {
        std::vector<KeyId> children;
        {
            sqlite3_stmt* statement = nullptr;
            if (LONG result = Prepare("SELECT id FROM keys WHERE parent = ?1", statement, Access::Write)) return result;
            SqliteStatementUse use(statement);
            use.Bind(1, key);
            int step;
            while ((step = use.Step()) == SQLITE_ROW) children.push_back(use.Integer(0));
            if (step != SQLITE_DONE) return HiveError(step, true);
        }
        for (KeyId child : children) {
            for (const char* sql : {kDeleteTreeValues, kDeleteTreeKeys}) {
                sqlite3_stmt* statement = nullptr;
                if (LONG result = Prepare(sql, statement, Access::Write)) return result;
                SqliteStatementUse use(statement);
                const int step = use.Bind(1, child).Step();
                if (step != SQLITE_DONE) return HiveError(step, true);
            }
        }
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("DELETE FROM key_values WHERE key = ?1", statement, Access::Write)) return result;
        SqliteStatementUse use(statement);
        return HiveError(use.Bind(1, key).Step(), true);
    });
}

LONG Hive::SubkeyNames(KeyId key, std::vector<std::u16string>& names)
{
    names.clear();
    return Read(key, ERROR_SUCCESS, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded", statement, Access::Read))
            return result;
        SqliteStatementUse use(statement);
        use.Bind(1, key);
        int step;
        while ((step = use.Step()) == SQLITE_ROW) names.push_back(FromStorage(use.Text(0)));
        return HiveError(step, false);
    });
}

LONG Hive::SubkeyAt(KeyId key, DWORD index, std::u16string& name)
{
    return Read(key, ERROR_NO_MORE_ITEMS, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2",
                                  statement, Access::Read))
            return result;
        SqliteStatementUse use(statement);
        const int step = use.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step();
        if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
        if (step != SQLITE_ROW) return HiveError(step, false);
        name = FromStorage(use.Text(0));
        return ERROR_SUCCESS;
    });
}

LONG Hive::Values(KeyId key, std::vector<Value>& values)
{
    values.clear();
    return Read(key, ERROR_SUCCESS, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY rowid", statement,
                                  Access::Read))
            return result;
        SqliteStatementUse use(statement);
        use.Bind(1, key);
        int step;
        while ((step = use.Step()) == SQLITE_ROW)
            values.push_back(Value{FromStorage(use.Text(0)), static_cast<DWORD>(use.Integer(1)), use.Blob(2)});
        return HiveError(step, false);
    });
}

LONG Hive::ValueAt(KeyId key, DWORD index, Value& value)
{
    return Read(key, ERROR_NO_MORE_ITEMS, [&]() -> LONG {
        sqlite3_stmt* statement = nullptr;
        if (LONG result = Prepare("SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY rowid "
                                  "LIMIT 1 OFFSET ?2",
                                  statement, Access::Read))
            return result;
        SqliteStatementUse use(statement);
        const int step = use.Bind(1, key).Bind(2, static_cast<std::int64_t>(index)).Step();
        if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
        if (step != SQLITE_ROW) return HiveError(step, false);
        value = Value{FromStorage(use.Text(0)), static_cast<DWORD>(use.Integer(1)), use.Blob(2)};
        return ERROR_SUCCESS;
    });
}

} // namespace lz::registry
