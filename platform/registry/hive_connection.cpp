// Opening a hive's database: read-write where the process may write it, read-only
// otherwise, created (with its folder) on the first write.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/lasterror.h"
#include "platform/base/folders.h"
#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace lz::registry {

namespace {

constexpr int kBusyTimeoutMs = 30000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS key_values(
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, NULL, '', '');
PRAGMA user_version = 1;
)sql";

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool MayWrite(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

// A folder or file the hive cannot be made or kept in, as the registry calls report
// it: a full file system as such, everything else as access denied.
LONG CreationError(DWORD error)
{
    return static_cast<LONG>(error == ERROR_DISK_FULL ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
}

// A file: URI for a path, so that a read-only reader can ask for "immutable".
std::string ImmutableUri(const std::string& path)
{
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

// Sets up a fresh connection the same way for readers and writers.
int Configure(sqlite3* db)
{
    sqlite3_extended_result_codes(db, 1);
    int result = sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (result == SQLITE_OK) result = sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    return result;
}

} // namespace

Hive::Hive(std::string folder, bool privateFolder)
    : folder_(std::move(folder)), databasePath_(folder_ + "/registry.db"), privateFolder_(privateFolder)
{
}

Hive::~Hive() { Disconnect(); }

std::shared_ptr<Hive> Hive::At(const std::string& folder, bool privateFolder)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Hive>> hives;
    std::lock_guard lock(mutex);
    auto& hive = hives[folder];
    if (!hive) hive = std::make_shared<Hive>(folder, privateFolder);
    return hive;
}

void Hive::Disconnect()
{
    if (connection_ && owner_ != getpid()) {
        // A connection inherited through fork belongs to the parent: closing it here
        // would disturb the parent's locks, so the child only forgets it.
        for (auto& [sql, statement] : statements_) static_cast<void>(statement.release());
        static_cast<void>(connection_.release());
    }
    statements_.clear();
    connection_.reset();
    writable_ = false;
}

LONG Hive::Connect(bool writable)
{
    Disconnect();
    // The user's folder is the user's alone, checked at every open; the user's hive is
    // private (0600) and the machine's readable by all (0644), whatever the umask.
    if (privateFolder_) {
        if (const DWORD folder = MakePrivateFolder(folder_, writable); folder != ERROR_SUCCESS)
            return CreationError(folder);
    } else if (writable && !MakeFolders(folder_, 0755)) {
        return CreationError(ErrorFromErrno(errno));
    }
    if (writable && !MayWrite(folder_)) return ERROR_ACCESS_DENIED;
    if (const DWORD file = PrepareDatabaseFile(databasePath_, privateFolder_ ? 0600 : 0644, writable, privateFolder_);
        file != ERROR_SUCCESS)
        return file == ERROR_FILE_NOT_FOUND ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : CreationError(file);
    sqlite3* raw = nullptr;
    const int access = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    int result = sqlite3_open_v2(databasePath_.c_str(), &raw, access | SQLITE_OPEN_NOFOLLOW, nullptr);
    SqlitePtr connection(raw);
    if (result != SQLITE_OK) return HiveError(result, writable);
    // Opening read-write quietly falls back to read-only on a file we may not write.
    if (writable && sqlite3_db_readonly(connection.get(), "main") == 1) return ERROR_ACCESS_DENIED;
    if ((result = Configure(connection.get())) != SQLITE_OK) return HiveError(result, writable);

    if (writable) {
        // WAL lets readers in other processes go on while one writer commits. Its
        // files are kept after the last close so that readers without write access
        // to the folder can still open the hive.
        int persist = 1;
        sqlite3_file_control(connection.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        // Kept, but emptied by the last close's checkpoint: a log left full is read
        // again by every later open and copied into the hive again at every close.
        sqlite3_exec(connection.get(), "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
        for (int attempt = 0;; ++attempt) {
            result = sqlite3_exec(connection.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
            if ((result & 0xFF) != SQLITE_BUSY || attempt == 100) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (result != SQLITE_OK) return HiveError(result, true);
    } else {
        // A WAL hive in a folder we cannot write may lack the shared-memory file a
        // reader needs; such a reader takes the file as it stands.
        result = sqlite3_exec(connection.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if ((result & 0xFF) == SQLITE_CANTOPEN) {
            connection.reset();
            result = sqlite3_open_v2(ImmutableUri(databasePath_).c_str(), &raw,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
            connection.reset(raw);
            if (result == SQLITE_OK) result = Configure(connection.get());
            if (result == SQLITE_OK)
                result = sqlite3_exec(connection.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        }
        if (result != SQLITE_OK) return HiveError(result, false);
    }
    connection_ = std::move(connection);
    owner_ = getpid();
    writable_ = writable;
    // Another connection counts its versions afresh: stamps taken before do not hold.
    ++commits_;
    if (writable) {
        const LONG prepared = PrepareSchema();
        if (prepared != ERROR_SUCCESS) {
            Disconnect();
            return prepared;
        }
    }
    return ERROR_SUCCESS;
}

namespace {

// A hive that has its schema and root key needs no write: a writer's transaction
// costs syncs and waits for every other writer of the hive.
bool HasSchema(sqlite3* db)
{
    SqliteStatement check(db, "SELECT (SELECT user_version FROM pragma_user_version) >= 1 AND "
                              "EXISTS(SELECT 1 FROM keys WHERE id = 1)");
    return check.Step() == SQLITE_ROW && check.Integer(0) == 1; // no keys table: the prepare fails
}

} // namespace

LONG Hive::PrepareSchema()
{
    if (HasSchema(connection_.get())) return ERROR_SUCCESS;
    int result = sqlite3_exec(connection_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) result = sqlite3_exec(connection_.get(), kSchema, nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) result = sqlite3_exec(connection_.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return HiveError(result, true);
}

LONG Hive::OpenForReading()
{
    if (connection_ && owner_ == getpid()) return ERROR_SUCCESS;
    if (!Exists(databasePath_)) {
        Disconnect();
        return ERROR_FILE_NOT_FOUND;
    }
    if (MayWrite(databasePath_) && MayWrite(folder_) && Connect(true) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return Connect(false);
}

LONG Hive::OpenForWriting()
{
    if (connection_ && owner_ == getpid() && writable_) return ERROR_SUCCESS;
    if (Exists(databasePath_) && !MayWrite(databasePath_)) return ERROR_ACCESS_DENIED;
    return Connect(true);
}

bool Hive::Writable()
{
    std::lock_guard lock(mutex_);
    return OpenForWriting() == ERROR_SUCCESS;
}

LONG Hive::Prepare(const char* sql, sqlite3_stmt*& statement, Access access)
{
    auto& cached = statements_[sql];
    if (!cached) {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v3(connection_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        cached.reset(raw);
        if (result != SQLITE_OK) {
            statements_.erase(sql);
            return HiveError(result, access == Access::Write);
        }
    }
    statement = cached.get();
    return ERROR_SUCCESS;
}

LONG Hive::Execute(const char* sql, Access access)
{
    sqlite3_stmt* statement = nullptr;
    if (const LONG prepared = Prepare(sql, statement, access); prepared != ERROR_SUCCESS) return prepared;
    SqliteStatementUse use(statement);
    int result = SQLITE_ROW;
    while (result == SQLITE_ROW) result = use.Step();
    return HiveError(result, access == Access::Write);
}

std::shared_ptr<Hive> UserHive() { return Hive::At(lz::UserDataRoot(), true); }
std::shared_ptr<Hive> MachineHive() { return Hive::At(lz::MachineDataRoot(), false); }

} // namespace lz::registry
