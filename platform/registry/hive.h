// One hive: a SQLite database of keys and typed values, shared by every handle
// into it in this process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/base/sqlite.h"
#include "platform/base/types.h"
#include "platform/registry/wide_text.h"

namespace lz::registry {

// A failed SQLite call as a registry call reports it.
inline LONG HiveError(int result, bool writing)
{
    return static_cast<LONG>(ErrorFromSqlite(result, writing ? SqliteUse::HiveWrite : SqliteUse::HiveRead));
}

using KeyId = std::int64_t;
inline constexpr KeyId kRootKeyId = 1;

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Every method is one transaction and returns a platform error number. A key id that
// no longer exists gives ERROR_KEY_DELETED; a hive without a database reads as an
// empty root, and cannot be written (ERROR_ACCESS_DENIED) when its folder cannot be
// created.
class Hive {
public:
    // The hive in folder's "registry.db", one object per path in this process.
    // A private folder is created with mode 0700 and must stay the user's alone.
    static std::shared_ptr<Hive> At(const std::string& folder, bool privateFolder);

    Hive(std::string folder, bool privateFolder);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::string& DatabasePath() const { return databasePath_; }

    [[nodiscard]] LONG Find(KeyId base, const Path& path, KeyId& found);
    [[nodiscard]] LONG Create(KeyId base, const Path& path, KeyId& key, bool& created);
    [[nodiscard]] LONG QueryValue(KeyId key, std::u16string_view name, Value& value);
    [[nodiscard]] LONG SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
    [[nodiscard]] LONG DeleteValue(KeyId key, std::u16string_view name);
    // Deletes base\path (never the root); without wholeTree only a key without subkeys.
    [[nodiscard]] LONG DeleteKey(KeyId base, const Path& path, bool wholeTree);
    // Deletes the subkeys and values of a key, keeping the key.
    [[nodiscard]] LONG DeleteContents(KeyId key);
    // Subkey names in the order of their folded names; values in the order of creation.
    [[nodiscard]] LONG SubkeyNames(KeyId key, std::vector<std::u16string>& names);
    [[nodiscard]] LONG SubkeyAt(KeyId key, DWORD index, std::u16string& name);
    [[nodiscard]] LONG Values(KeyId key, std::vector<Value>& values);
    [[nodiscard]] LONG ValueAt(KeyId key, DWORD index, Value& value);
    // Whether this process can write the hive now (creating it if needed).
    bool Writable();
    // Changes whenever anyone commits a change to the hive, so that a caller can keep
    // what it read until then.
    [[nodiscard]] LONG ChangeStamp(std::pair<std::int64_t, std::uint64_t>& stamp);

private:
    enum class Access { Read, Write };
    class Transaction;

    // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no database yet), ERROR_BADDB, or
    // ERROR_ACCESS_DENIED (a folder or link the user's data may not be kept in).
    LONG OpenForReading();
    // ERROR_SUCCESS or ERROR_ACCESS_DENIED (or ERROR_BADDB for a damaged file,
    // ERROR_DISK_FULL when the file system is full).
    LONG OpenForWriting();
    LONG Connect(bool writable);
    LONG PrepareSchema();
    void Disconnect();
    LONG Execute(const char* sql, Access access);
    LONG Prepare(const char* sql, sqlite3_stmt*& statement, Access access);

    // Runs body inside a transaction after checking that key still exists.
    template <class Body>
    LONG Read(KeyId key, LONG absentRoot, Body&& body);
    template <class Body>
    LONG Write(KeyId key, Body&& body);

    LONG KeyExists(KeyId key, bool& exists);
    LONG Walk(KeyId base, const Path& path, KeyId& found);
    LONG HasSubkeys(KeyId key, bool& has);

    std::string folder_;
    std::string databasePath_;
    bool privateFolder_;
    std::mutex mutex_;
    SqlitePtr connection_;
    bool writable_ = false;
    pid_t owner_ = 0;
    std::uint64_t commits_ = 0; // our own commits and reconnections
    std::map<const char*, SqliteStatementPtr> statements_;
};

// The hives as the environment names them now.
std::shared_ptr<Hive> UserHive();
std::shared_ptr<Hive> MachineHive();

} // namespace lz::registry
