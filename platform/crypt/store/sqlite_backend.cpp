// System stores in SQLite: one database per location, every write one transaction.
#include "platform/crypt/store/internal/sqlite_backend.h"

#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/errors.h"
#include "platform/base/folders.h"
#include "platform/base/bstr.h"
#include "platform/process/time.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz::crypt {

namespace {

constexpr int kBusyTimeoutMilliseconds = 30000;
constexpr int kSchemaVersion = 1;

// AUTOINCREMENT: an id is never handed out twice, so a stale context can never
// reach another certificate's row, and ids give the order of addition.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS stores(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS certificates(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  store_id INTEGER NOT NULL REFERENCES stores(id),
  sha1 BLOB NOT NULL,
  der BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS certificates_by_hash ON certificates(store_id, sha1);
CREATE TABLE IF NOT EXISTS properties(
  certificate_id INTEGER NOT NULL REFERENCES certificates(id),
  id INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY(certificate_id, id)) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

// Revocation lists came later: a database without the table gets it at the next
// writable open, and a read-only open of one finds no lists.
constexpr const char* kCrlSchema = R"sql(
CREATE TABLE IF NOT EXISTS crls(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  store_id INTEGER NOT NULL REFERENCES stores(id),
  issuer BLOB NOT NULL,
  der BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS crls_by_issuer ON crls(store_id, issuer);
PRAGMA user_version = 2;
)sql";

// Version 3 keeps beside the DER what listing, filtering and finding read, so that
// none of them parses a certificate, and a generation per store that every write
// counts, so that a process can tell whether what it read of a store is still the
// store. It starts at a random value: a store made again in a new database never
// takes up the count of the old one.
constexpr int kColumnsVersion = 3;
constexpr const char* kColumnsSchema = R"sql(
ALTER TABLE certificates ADD COLUMN sha256 BLOB;
ALTER TABLE certificates ADD COLUMN subject_name BLOB;
ALTER TABLE certificates ADD COLUMN issuer_name BLOB;
ALTER TABLE certificates ADD COLUMN subject TEXT;
ALTER TABLE certificates ADD COLUMN issuer TEXT;
ALTER TABLE certificates ADD COLUMN serial BLOB;
ALTER TABLE certificates ADD COLUMN not_before INTEGER;
ALTER TABLE certificates ADD COLUMN not_after INTEGER;
ALTER TABLE stores ADD COLUMN generation INTEGER NOT NULL DEFAULT 0;
UPDATE stores SET generation = random() & 4611686018427387903;
PRAGMA user_version = 3;
)sql";

constexpr const char* kCertificateColumns =
    "id, der, sha1, sha256, subject_name, issuer_name, subject, issuer, serial, not_before, not_after";

bool HasCrlTable(sqlite3* db)
{
    Statement find(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'crls'");
    return find.Step() == SQLITE_ROW;
}

std::string DatabasePath(const std::string& folder) { return folder + "/certstores.db"; }

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

bool CanWrite(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// A failed SQLite call as a store call reports it.
DWORD StoreError(int result) { return lz::ErrorFromSqlite(result, SqliteUse::Store); }

int SchemaVersion(sqlite3* db)
{
    Statement version(db, "PRAGMA user_version");
    return version.Step() == SQLITE_ROW ? static_cast<int>(version.Integer(0)) : -1;
}

std::optional<std::int64_t> FindStore(sqlite3* db, const std::string& name)
{
    Statement find(db, "SELECT id FROM stores WHERE name = ?1");
    find.Bind(1, name);
    if (find.Step() != SQLITE_ROW) return std::nullopt;
    return find.Integer(0);
}

// The columns of version 3 for a certificate, bound from index first on in the order
// of kCertificateColumns after id and der.
template <typename Statement>
Statement& BindSummary(Statement& statement, int first, const CertificateData& data)
{
    const CertificateSummary& summary = data.Summary();
    const CERT_NAME_BLOB subject = data.SubjectName();
    const CERT_NAME_BLOB issuer = data.IssuerName();
    return statement.Bind(first, std::span<const BYTE>(summary.sha1))
        .Bind(first + 1, std::span<const BYTE>(summary.sha256))
        .Bind(first + 2, std::span<const BYTE>(subject.pbData, subject.cbData))
        .Bind(first + 3, std::span<const BYTE>(issuer.pbData, issuer.cbData))
        .Bind(first + 4, std::string_view(lz::Utf16ToUtf8(summary.subjectText)))
        .Bind(first + 5, std::string_view(lz::Utf16ToUtf8(summary.issuerText)))
        .Bind(first + 6, std::span<const BYTE>(summary.serial))
        .Bind(first + 7, static_cast<std::int64_t>(lz::FileTimeTicks(summary.notBefore)))
        .Bind(first + 8, static_cast<std::int64_t>(lz::FileTimeTicks(summary.notAfter)));
}

// A row read with kCertificateColumns, parsed only when it predates the columns.
std::shared_ptr<const CertificateData> DataOfRow(const Statement& row, bool withColumns)
{
    std::vector<BYTE> der = row.Blob(1);
    CertificateSummary summary;
    const std::vector<BYTE> sha1 = withColumns ? row.Blob(2) : std::vector<BYTE>();
    const std::vector<BYTE> sha256 = withColumns ? row.Blob(3) : std::vector<BYTE>();
    if (sha1.size() != summary.sha1.size() || sha256.size() != summary.sha256.size()) {
        DWORD ignored = 0;
        return CertificateData::Parse(der, ignored);
    }
    std::copy(sha1.begin(), sha1.end(), summary.sha1.begin());
    std::copy(sha256.begin(), sha256.end(), summary.sha256.begin());
    summary.subjectName = row.Blob(4);
    summary.issuerName = row.Blob(5);
    summary.subjectText = lz::Utf8ToUtf16(row.Text(6));
    summary.issuerText = lz::Utf8ToUtf16(row.Text(7));
    summary.serial = row.Blob(8);
    summary.notBefore = lz::FileTimeFromTicks(static_cast<std::uint64_t>(row.Integer(9)));
    summary.notAfter = lz::FileTimeFromTicks(static_cast<std::uint64_t>(row.Integer(10)));
    return CertificateData::FromStored(std::move(der), std::move(summary));
}

// Fills the columns of version 3 for the rows made before them. A row that does not
// parse keeps them empty and is left out when the store is read, as it was before.
int FillColumns(sqlite3* db)
{
    Statement rows(db, "SELECT id, der FROM certificates WHERE sha256 IS NULL");
    int step = 0;
    while ((step = rows.Step()) == SQLITE_ROW) {
        DWORD ignored = 0;
        const auto data = CertificateData::Parse(rows.Blob(1), ignored);
        if (!data) continue;
        Statement update(db, "UPDATE certificates SET sha1 = ?1, sha256 = ?2, subject_name = ?3, issuer_name = ?4, "
                             "subject = ?5, issuer = ?6, serial = ?7, not_before = ?8, not_after = ?9 WHERE id = ?10");
        BindSummary(update, 1, *data).Bind(10, rows.Integer(0));
        if (!update.Run()) return sqlite3_errcode(db);
    }
    return step == SQLITE_DONE ? SQLITE_OK : step;
}

} // namespace

// What this process last read of each store: reopening a store that has not changed
// since takes it from here instead of reading and decoding every row again.
struct StoreSnapshot {
    struct Row {
        std::int64_t id;
        std::shared_ptr<const CertificateData> data;
        PropertyMap properties;
    };
    std::int64_t generation = 0;
    std::vector<Row> rows;
    std::vector<std::pair<std::int64_t, std::shared_ptr<const CrlData>>> crls;
};

namespace {

class SnapshotCache {
public:
    static SnapshotCache& Instance()
    {
        static SnapshotCache* cache = new SnapshotCache(); // outlives every store
        return *cache;
    }
    std::shared_ptr<const StoreSnapshot> Find(const std::string& key, std::int64_t generation)
    {
        std::lock_guard lock(mutex_);
        const auto found = snapshots_.find(key);
        return found != snapshots_.end() && found->second->generation == generation ? found->second : nullptr;
    }
    void Keep(const std::string& key, std::shared_ptr<const StoreSnapshot> snapshot)
    {
        std::lock_guard lock(mutex_);
        snapshots_[key] = std::move(snapshot);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const StoreSnapshot>> snapshots_;
};

// The stores this process has read, by database and name, with the database's state
// before each was read: a store opened again while the database is still in that
// state is made from what was read, without a connection, a schema check or a read.
// A commit by any connection, in this process or another, changes the state.
class ReopenCache {
public:
    struct Entry {
        StoreGeneration state;
        std::int64_t storeId = 0;
        std::shared_ptr<const StoreSnapshot> snapshot; // null: opened, not read yet
        // Of this schema: a writable open has nothing to upgrade.
        bool upToDate = false;
    };
    static ReopenCache& Instance()
    {
        static ReopenCache* cache = new ReopenCache(); // outlives every store
        return *cache;
    }
    StoreGeneration State(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        Forked();
        StoreGeneration state = watches_[path].CurrentAt(path);
        // Another file at the path: its states are counted afresh, so none of the
        // old file's may be taken for one of its own.
        auto& file = files_[path];
        if (file != std::pair(state.device, state.inode)) {
            std::erase_if(entries_, [&](const auto& entry) { return entry.second.state.path == path; });
            file = {state.device, state.inode};
        }
        return state;
    }
    std::optional<Entry> Find(const std::string& key, const StoreGeneration& state)
    {
        std::lock_guard lock(mutex_);
        Forked();
        if (state.version < 0) return std::nullopt;
        const auto found = entries_.find(key);
        if (found == entries_.end() || !(found->second.state == state)) return std::nullopt;
        return found->second;
    }
    void Keep(const std::string& key, Entry entry)
    {
        if (entry.state.version < 0) return;
        std::lock_guard lock(mutex_);
        Forked();
        if (entries_.size() >= kMostEntries && !entries_.contains(key)) entries_.clear();
        entries_[key] = std::move(entry);
    }

private:
    static constexpr std::size_t kMostEntries = 64;
    // A forked child counts on connections of its own: nothing of the parent's holds.
    void Forked()
    {
        if (process_ == getpid()) return;
        process_ = getpid();
        entries_.clear();
        files_.clear();
    }

    std::mutex mutex_;
    pid_t process_ = getpid();
    std::map<std::string, StoreGenerationWatch> watches_;
    std::map<std::string, std::pair<dev_t, ino_t>> files_;
    std::map<std::string, Entry> entries_;
};

// A store's key in the cache: names compare without regard to ASCII case, as the
// database compares them.
std::string ReopenKey(const std::string& path, const std::string& name)
{
    std::string key = path + '\n';
    for (char c : name)
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
}

std::optional<std::int64_t> GenerationOf(sqlite3* db, std::int64_t storeId)
{
    if (SchemaVersion(db) < kColumnsVersion) return std::nullopt;
    Statement read(db, "SELECT generation FROM stores WHERE id = ?1");
    read.Bind(1, storeId);
    if (read.Step() != SQLITE_ROW) return std::nullopt;
    return read.Integer(0);
}

// One write: a transaction of its own, or within a batch a savepoint, so that a write
// that fails leaves the batch's other writes in place.
class WriteScope {
public:
    WriteScope(sqlite3* db, bool batched) : db_(db)
    {
        if (!batched) {
            transaction_.emplace(db, Transaction::Kind::Write);
            return;
        }
        result_ = sqlite3_exec(db, "SAVEPOINT store_write", nullptr, nullptr, nullptr);
        open_ = result_ == SQLITE_OK;
    }
    ~WriteScope()
    {
        if (!open_) return;
        sqlite3_exec(db_, "ROLLBACK TO store_write", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "RELEASE store_write", nullptr, nullptr, nullptr);
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    bool Began() const { return transaction_ ? transaction_->Began() : open_; }
    int Result() const { return transaction_ ? transaction_->Result() : result_; }
    bool Commit()
    {
        if (transaction_) return transaction_->Commit();
        if (!open_) return false;
        result_ = sqlite3_exec(db_, "RELEASE store_write", nullptr, nullptr, nullptr);
        open_ = result_ != SQLITE_OK;
        return result_ == SQLITE_OK;
    }

private:
    sqlite3* db_;
    std::optional<Transaction> transaction_;
    int result_ = SQLITE_OK;
    bool open_ = false;
};

} // namespace

namespace {

// The user's folder (mode 0700) is the user's alone, checked at every open.
DWORD CheckPrivateFolder(const std::string& folder, bool readOnly)
{
    if (readOnly && !Exists(folder)) return ERROR_SUCCESS;
    return MakePrivateFolder(folder, !readOnly);
}

// Writing needs the folder (for the journal) and the file; ask up front, so a store
// the process cannot change is refused at open, not at the first add.
DWORD CheckWritable(const std::string& folder, mode_t folderMode, const std::string& path)
{
    if (!MakeFolders(folder, folderMode)) {
        return errno == ENOENT || errno == ENOTDIR   ? ERROR_PATH_NOT_FOUND
               : errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL
                                                     : ERROR_ACCESS_DENIED;
    }
    if (!CanWrite(folder) || (Exists(path) && !CanWrite(path))) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

DWORD OpenConnection(const std::string& path, bool readOnly, SqlitePtr& db)
{
    sqlite3* raw = nullptr;
    const int openFlags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, openFlags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    db.reset(raw);
    if (opened != SQLITE_OK) return StoreError(opened);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMilliseconds);
    // Reading a store walks its rows once; a small page cache is all that walk needs.
    sqlite3_exec(db.get(), "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    if (!readOnly && sqlite3_db_readonly(db.get(), "main") == 1) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// The schema of a new database, and the store's row when it has none.
DWORD CreateSchemaAndStore(sqlite3* db, const std::string& name, int version, bool mustExist)
{
    if (version >= kSchemaVersion && FindStore(db, name)) return ERROR_SUCCESS;
    Transaction create(db, Transaction::Kind::Write);
    if (!create.Began()) return StoreError(create.Result());
    if (SchemaVersion(db) < kSchemaVersion) {
        const int made = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (made != SQLITE_OK) return StoreError(made);
    }
    if (!FindStore(db, name)) {
        if (mustExist) return ERROR_FILE_NOT_FOUND;
        Statement insert(db, SchemaVersion(db) >= kColumnsVersion ? "INSERT INTO stores(name, generation) "
                                                                   "VALUES (?1, random() & 4611686018427387903)"
                                                                 : "INSERT INTO stores(name) VALUES (?1)");
        if (!insert.Bind(1, name).Run()) return StoreError(sqlite3_errcode(db));
    }
    if (!create.Commit()) return StoreError(create.Result());
    return ERROR_SUCCESS;
}

// Brings a database of an earlier schema up to this one: the revocation lists'
// table, then the columns kept beside each certificate.
DWORD Migrate(sqlite3* db)
{
    if (!HasCrlTable(db)) {
        Transaction upgrade(db, Transaction::Kind::Write);
        if (!upgrade.Began()) return StoreError(upgrade.Result());
        const int made = sqlite3_exec(db, kCrlSchema, nullptr, nullptr, nullptr);
        if (made != SQLITE_OK || !upgrade.Commit()) return StoreError(made != SQLITE_OK ? made : upgrade.Result());
    }
    if (SchemaVersion(db) < kColumnsVersion) {
        Transaction upgrade(db, Transaction::Kind::Write);
        if (!upgrade.Began()) return StoreError(upgrade.Result());
        // Another process may have upgraded while this one waited for the lock.
        if (SchemaVersion(db) < kColumnsVersion) {
            int made = sqlite3_exec(db, kColumnsSchema, nullptr, nullptr, nullptr);
            if (made == SQLITE_OK) made = FillColumns(db);
            if (made != SQLITE_OK) return StoreError(made);
        }
        if (!upgrade.Commit()) return StoreError(upgrade.Result());
    }
    return ERROR_SUCCESS;
}

} // namespace

std::unique_ptr<SqliteBackend> SqliteBackend::Open(const std::string& folder, mode_t folderMode,
                                                   const std::string& name, DWORD flags, DWORD& error)
{
    const bool readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    const bool mustExist = (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0;
    const bool privateFolder = (folderMode & 077) == 0;
    const std::string path = DatabasePath(folder);
    std::unique_ptr<SqliteBackend> backend(new SqliteBackend());

    if (privateFolder && (error = CheckPrivateFolder(folder, readOnly)) != ERROR_SUCCESS) return nullptr;
    if (readOnly && !Exists(path)) {
        if (mustExist) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return backend; // nothing kept yet: an empty store
    }
    if (!readOnly && (error = CheckWritable(folder, folderMode, path)) != ERROR_SUCCESS) return nullptr;
    // Read before anything of the store is: a change made meanwhile only keeps the
    // store from being reused.
    const StoreGeneration state = ReopenCache::Instance().State(path);
    if (auto reopened = Reopen(path, name, readOnly, state)) {
        reopened->fileMode_ = folderMode & 0644;
        reopened->privateFolder_ = privateFolder;
        return reopened;
    }
    backend->openedAt_ = state;
    backend->name_ = name;
    // Whatever the umask: the machine's stores readable by every user, the user's by
    // the user alone (the journal takes the database's mode). Never through a link.
    if ((error = PrepareDatabaseFile(path, folderMode & 0644, !readOnly, privateFolder)) != ERROR_SUCCESS)
        return nullptr;
    SqlitePtr db;
    if ((error = OpenConnection(path, readOnly, db)) != ERROR_SUCCESS) return nullptr;

    int version = SchemaVersion(db.get());
    if (version < 0 && readOnly && (sqlite3_extended_errcode(db.get()) & 0xFF) == SQLITE_READONLY && CanWrite(folder) &&
        CanWrite(path)) {
        // A writer died mid-transaction: a read-only connection cannot roll its
        // journal back, a writable one does so at its first read. A reader that may
        // not write sees the failure, as SQLite gives it.
        SqlitePtr writer;
        if (OpenConnection(path, false, writer) == ERROR_SUCCESS) static_cast<void>(SchemaVersion(writer.get()));
        writer.reset();
        if ((error = OpenConnection(path, readOnly, db)) != ERROR_SUCCESS) return nullptr;
        version = SchemaVersion(db.get());
    }
    if (version < 0) {
        error = ERROR_INVALID_DATA;
        return nullptr;
    }
    if (readOnly) {
        if (version >= kSchemaVersion) {
            if (auto id = FindStore(db.get(), name)) backend->storeId_ = *id;
        }
        if (backend->storeId_ == 0) {
            if (mustExist) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            return backend;
        }
        backend->path_ = path;
        // Without a connection kept, a read-only store reads its lists now.
        if ((error = backend->Load(db.get())) != ERROR_SUCCESS) return nullptr;
        return backend;
    }

    if ((error = CreateSchemaAndStore(db.get(), name, version, mustExist)) != ERROR_SUCCESS) return nullptr;
    if ((error = Migrate(db.get())) != ERROR_SUCCESS) return nullptr;
    backend->storeId_ = FindStore(db.get(), name).value_or(0);
    backend->path_ = path;
    // The lists are read at their first use: a store opened to add or remove one
    // certificate reads nothing else.
    backend->db_ = std::move(db);
    backend->writable_ = true;
    // Known to exist in this schema: the next open needs no connection until it reads
    // or writes (finding the issuer of a self-signed certificate does neither).
    ReopenCache::Instance().Keep(ReopenKey(path, name), {state, backend->storeId_, nullptr, true});
    return backend;
}

std::unique_ptr<SqliteBackend> SqliteBackend::Reopen(const std::string& path, const std::string& name, bool readOnly,
                                                     const StoreGeneration& state)
{
    const std::optional<ReopenCache::Entry> entry = ReopenCache::Instance().Find(ReopenKey(path, name), state);
    // A database of an earlier schema is upgraded at its first writable open.
    if (!entry || (!readOnly && !entry->upToDate)) return nullptr;
    std::unique_ptr<SqliteBackend> backend(new SqliteBackend());
    backend->storeId_ = entry->storeId;
    backend->path_ = path;
    backend->name_ = name;
    backend->openedAt_ = state;
    backend->writable_ = !readOnly;
    if (entry->snapshot) {
        backend->loaded_ = true;
        backend->Fill(*entry->snapshot);
    }
    return backend;
}

DWORD SqliteBackend::Connect()
{
    if (db_) return ERROR_SUCCESS;
    if (!writable_) return ERROR_ACCESS_DENIED;
    if (const DWORD error = PrepareDatabaseFile(path_, fileMode_, true, privateFolder_)) return error;
    SqlitePtr db;
    if (const DWORD error = OpenConnection(path_, false, db)) return error;
    db_ = std::move(db);
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::Load(sqlite3* db)
{
    loaded_ = true;
    // One read transaction: a writer's change is seen whole or not at all. Within a
    // batch the batch's transaction is that one.
    std::optional<Transaction> read;
    if (sqlite3_get_autocommit(db)) {
        read.emplace(db, Transaction::Kind::Read);
        if (!read->Began()) return StoreError(read->Result());
    }
    const std::optional<std::int64_t> generation = GenerationOf(db, storeId_);
    const std::string key = path_ + '\n' + std::to_string(storeId_);
    std::shared_ptr<const StoreSnapshot> snapshot;
    if (generation) snapshot = SnapshotCache::Instance().Find(key, *generation);
    if (!snapshot) {
        auto made = std::make_shared<StoreSnapshot>();
        std::map<std::int64_t, PropertyMap> properties;
        Statement props(db, "SELECT p.certificate_id, p.id, p.value FROM properties p "
                            "JOIN certificates c ON c.id = p.certificate_id WHERE c.store_id = ?1");
        props.Bind(1, storeId_);
        int step = 0;
        while ((step = props.Step()) == SQLITE_ROW)
            properties[props.Integer(0)][static_cast<DWORD>(props.Integer(1))] = props.Blob(2);
        if (step != SQLITE_DONE) return StoreError(step);

        const bool withColumns = SchemaVersion(db) >= kColumnsVersion;
        Statement certificates(db, withColumns ? std::string("SELECT ") + kCertificateColumns +
                                                     " FROM certificates WHERE store_id = ?1 ORDER BY id"
                                               : std::string("SELECT id, der FROM certificates "
                                                             "WHERE store_id = ?1 ORDER BY id"));
        certificates.Bind(1, storeId_);
        while ((step = certificates.Step()) == SQLITE_ROW) {
            const std::int64_t id = certificates.Integer(0);
            // A row that no longer parses is left out rather than failing the whole store.
            auto data = DataOfRow(certificates, withColumns);
            if (!data) continue;
            made->rows.push_back({id, std::move(data), std::move(properties[id])});
        }
        if (step != SQLITE_DONE) return StoreError(step);

        if (HasCrlTable(db)) {
            Statement crls(db, "SELECT id, der FROM crls WHERE store_id = ?1 ORDER BY id");
            crls.Bind(1, storeId_);
            while ((step = crls.Step()) == SQLITE_ROW) {
                DWORD ignored = 0;
                // As with certificates, a row that no longer parses is left out.
                if (auto data = CrlData::Parse(crls.Blob(1), ignored)) made->crls.emplace_back(crls.Integer(0), data);
            }
            if (step != SQLITE_DONE) return StoreError(step);
        }
        if (read) read->Commit();
        // What a batch read holds its own uncommitted writes: never kept.
        if (generation && read) {
            made->generation = *generation;
            SnapshotCache::Instance().Keep(key, made);
        }
        snapshot = std::move(made);
    }
    if (read && openedAt_)
        ReopenCache::Instance().Keep(
            ReopenKey(path_, name_),
            {*openedAt_, storeId_, snapshot, SchemaVersion(db) >= kColumnsVersion && HasCrlTable(db)});
    Fill(*snapshot);
    return ERROR_SUCCESS;
}

void SqliteBackend::Fill(const StoreSnapshot& snapshot)
{
    // Every open has its own copies, so a property kept in memory only stays with it.
    for (const StoreSnapshot::Row& row : snapshot.rows) {
        if (const auto own = handedOut_.find(row.id); own != handedOut_.end()) {
            entries_.Put(own->second);
            continue;
        }
        entries_.Put(std::make_shared<CertEntry>(row.data, row.properties, row.id));
    }
    handedOut_.clear();
    for (const auto& [id, data] : snapshot.crls)
        crls_.Put(std::make_shared<CrlEntry>(data, id));
}

void SqliteBackend::LoadOnce()
{
    if (loaded_) return;
    // A store that cannot be read now lists nothing, as one whose rows do not parse.
    if (db_) {
        (void)Load(db_.get());
        return;
    }
    if (storeId_ == 0) return; // read-only, and not in the database
    // A reopened store not read before reads at its first use.
    SqlitePtr reader;
    if (writable_ ? Connect() == ERROR_SUCCESS : OpenConnection(path_, true, reader) == ERROR_SUCCESS)
        (void)Load(writable_ ? db_.get() : reader.get());
}

bool SqliteBackend::Changed()
{
    Statement count(db_.get(), "UPDATE stores SET generation = generation + 1 WHERE id = ?1");
    return count.Bind(1, storeId_).Run();
}

EntryPtr SqliteBackend::Next(std::optional<std::int64_t> after)
{
    std::lock_guard lock(mutex_);
    LoadOnce();
    return entries_.Next(after);
}

PropertyMap SqliteBackend::ReadProperties(std::int64_t certificateId)
{
    PropertyMap properties;
    Statement read(db_.get(), "SELECT id, value FROM properties WHERE certificate_id = ?1");
    read.Bind(1, certificateId);
    while (read.Step() == SQLITE_ROW) properties[static_cast<DWORD>(read.Integer(0))] = read.Blob(1);
    return properties;
}

DWORD SqliteBackend::WriteProperties(std::int64_t certificateId, const PropertyMap& properties)
{
    for (const auto& [id, value] : properties) {
        Statement write(db_.get(), "INSERT OR REPLACE INTO properties(certificate_id, id, value) VALUES (?1, ?2, ?3)");
        if (!write.Bind(1, certificateId).Bind(2, static_cast<std::int64_t>(id)).Bind(3, value).Run())
            return StoreError(sqlite3_errcode(db_.get()));
    }
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties,
                         DWORD disposition, EntryPtr& stored)
{
    std::lock_guard lock(mutex_);
    if (const DWORD error = Connect()) return error;
    // The database, not the list read at open, decides: other processes may have
    // added or removed the certificate since.
    WriteScope write(db_.get(), batched_);
    if (!write.Began()) return StoreError(write.Result());
    const std::span<const BYTE> sha1(data->Sha1());
    std::optional<std::int64_t> existing;
    {
        Statement find(db_.get(), "SELECT id FROM certificates WHERE store_id = ?1 AND sha1 = ?2 ORDER BY id LIMIT 1");
        find.Bind(1, storeId_).Bind(2, sha1);
        if (find.Step() == SQLITE_ROW) existing = find.Integer(0);
    }
    std::int64_t id = existing.value_or(0);
    PropertyMap kept = properties;
    const AddAction action = DecideAdd(disposition, existing.has_value());
    switch (action) {
    case AddAction::Invalid: return static_cast<DWORD>(E_INVALIDARG);
    case AddAction::Refuse: return CRYPT_E_EXISTS;
    case AddAction::UseExisting: {
        const PropertyMap existingProperties = ReadProperties(id);
        kept = MergeMissing(existingProperties, properties);
        PropertyMap missing;
        for (const auto& [propId, value] : properties)
            if (!existingProperties.contains(propId)) missing.emplace(propId, value);
        if (const DWORD error = WriteProperties(id, missing)) return error;
        break;
    }
    case AddAction::Replace: {
        Statement update(db_.get(), "UPDATE certificates SET sha1 = ?1, sha256 = ?2, subject_name = ?3, "
                                    "issuer_name = ?4, subject = ?5, issuer = ?6, serial = ?7, not_before = ?8, "
                                    "not_after = ?9, der = ?11 WHERE id = ?10");
        Statement clear(db_.get(), "DELETE FROM properties WHERE certificate_id = ?1");
        if (!BindSummary(update, 1, *data).Bind(10, id).Bind(11, data->Der()).Run() || !clear.Bind(1, id).Run())
            return StoreError(sqlite3_errcode(db_.get()));
        if (const DWORD error = WriteProperties(id, properties)) return error;
        break;
    }
    case AddAction::Insert: {
        Statement insert(db_.get(), "INSERT INTO certificates(store_id, sha1, sha256, subject_name, issuer_name, "
                                    "subject, issuer, serial, not_before, not_after, der) "
                                    "VALUES (?10, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?11)");
        if (!BindSummary(insert, 1, *data).Bind(10, storeId_).Bind(11, data->Der()).Run())
            return StoreError(sqlite3_errcode(db_.get()));
        id = sqlite3_last_insert_rowid(db_.get());
        if (const DWORD error = WriteProperties(id, properties)) return error;
        break;
    }
    }
    if (!Changed()) return StoreError(sqlite3_errcode(db_.get()));
    if (!write.Commit()) return StoreError(write.Result());

    // Now the list: the row's id is its place in the order.
    if (!loaded_) {
        // Not read yet: the copy handed out now is the one the lists take when read.
        const auto own = handedOut_.find(id);
        if (own != handedOut_.end() && action == AddAction::UseExisting) {
            own->second->ReplaceProperties(std::move(kept));
            stored = own->second;
            return ERROR_SUCCESS;
        }
        if (own != handedOut_.end()) own->second->Detach();
        stored = std::make_shared<CertEntry>(data, std::move(kept), id);
        handedOut_[id] = stored;
        if (batched_) batchAdded_.push_back(stored);
        return ERROR_SUCCESS;
    }
    const EntryPtr inList = entries_.FindByOrder(id);
    if (inList && action == AddAction::UseExisting) {
        inList->ReplaceProperties(std::move(kept));
        stored = inList;
        return ERROR_SUCCESS;
    }
    stored = std::make_shared<CertEntry>(data, std::move(kept), id);
    entries_.Put(stored);
    if (batched_) batchAdded_.push_back(stored);
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::Remove(CertEntry& entry)
{
    std::lock_guard lock(mutex_);
    if (const DWORD error = Connect()) return error;
    if (!entry.InStore()) return ERROR_SUCCESS;
    WriteScope write(db_.get(), batched_);
    if (!write.Began()) return StoreError(write.Result());
    Statement properties(db_.get(), "DELETE FROM properties WHERE certificate_id = ?1");
    Statement certificate(db_.get(), "DELETE FROM certificates WHERE id = ?1 AND store_id = ?2");
    if (!properties.Bind(1, entry.Order()).Run() || !certificate.Bind(1, entry.Order()).Bind(2, storeId_).Run() ||
        !Changed())
        return StoreError(sqlite3_errcode(db_.get()));
    if (!write.Commit()) return StoreError(write.Result());
    entries_.Remove(entry);
    handedOut_.erase(entry.Order());
    entry.Detach();
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value, bool persist)
{
    if (persist && entry.InStore()) {
        std::lock_guard lock(mutex_);
        if (const DWORD error = Connect()) return error;
        WriteScope transaction(db_.get(), batched_);
        if (!transaction.Began()) return StoreError(transaction.Result());
        // A row another process deleted meanwhile takes no property.
        Statement exists(db_.get(), "SELECT 1 FROM certificates WHERE id = ?1");
        if (exists.Bind(1, entry.Order()).Step() == SQLITE_ROW) {
            bool done = false;
            if (value) {
                Statement write(db_.get(),
                                "INSERT OR REPLACE INTO properties(certificate_id, id, value) VALUES (?1, ?2, ?3)");
                done = write.Bind(1, entry.Order()).Bind(2, static_cast<std::int64_t>(id)).Bind(3, *value).Run();
            } else {
                Statement remove(db_.get(), "DELETE FROM properties WHERE certificate_id = ?1 AND id = ?2");
                done = remove.Bind(1, entry.Order()).Bind(2, static_cast<std::int64_t>(id)).Run();
            }
            if (!done || !Changed()) return StoreError(sqlite3_errcode(db_.get()));
        }
        if (!transaction.Commit()) return StoreError(transaction.Result());
    }
    entry.SetProperty(id, value);
    return ERROR_SUCCESS;
}

CrlEntryPtr SqliteBackend::NextCrl(std::optional<std::int64_t> after)
{
    std::lock_guard lock(mutex_);
    LoadOnce();
    return crls_.Next(after);
}

DWORD SqliteBackend::AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition, CrlEntryPtr& stored)
{
    std::lock_guard lock(mutex_);
    if (const DWORD error = Connect()) return error;
    // As for certificates, the database decides what is already there.
    WriteScope write(db_.get(), batched_);
    if (!write.Began()) return StoreError(write.Result());
    std::optional<std::int64_t> existingId;
    std::shared_ptr<const CrlData> existing;
    {
        Statement find(db_.get(), "SELECT id, der FROM crls WHERE store_id = ?1 AND issuer = ?2 ORDER BY id LIMIT 1");
        find.Bind(1, storeId_).Bind(2, data->IssuerName());
        if (find.Step() == SQLITE_ROW) {
            existingId = find.Integer(0);
            DWORD ignored = 0;
            existing = CrlData::Parse(find.Blob(1), ignored);
        }
    }
    CrlAddAction action = DecideCrlAdd(disposition, existing.get(), *data);
    // A stored row that no longer parses gives way to the new list.
    if (existingId && !existing && action != CrlAddAction::Invalid) action = CrlAddAction::Replace;
    std::int64_t id = existingId.value_or(0);
    switch (action) {
    case CrlAddAction::Invalid: return static_cast<DWORD>(E_INVALIDARG);
    case CrlAddAction::Refuse: return CRYPT_E_EXISTS;
    case CrlAddAction::UseExisting: {
        write.Commit();
        LoadOnce();
        if (const CrlEntryPtr inList = crls_.Next(id - 1); inList && inList->Order() == id) {
            stored = inList;
            return ERROR_SUCCESS;
        }
        stored = std::make_shared<CrlEntry>(existing ? existing : data, id);
        crls_.Put(stored);
        return ERROR_SUCCESS;
    }
    case CrlAddAction::Replace: {
        Statement update(db_.get(), "UPDATE crls SET der = ?2 WHERE id = ?1");
        if (!update.Bind(1, id).Bind(2, data->Der()).Run()) return StoreError(sqlite3_errcode(db_.get()));
        break;
    }
    case CrlAddAction::Insert: {
        Statement insert(db_.get(), "INSERT INTO crls(store_id, issuer, der) VALUES (?1, ?2, ?3)");
        if (!insert.Bind(1, storeId_).Bind(2, data->IssuerName()).Bind(3, data->Der()).Run())
            return StoreError(sqlite3_errcode(db_.get()));
        id = sqlite3_last_insert_rowid(db_.get());
        break;
    }
    }
    if (!Changed()) return StoreError(sqlite3_errcode(db_.get()));
    if (!write.Commit()) return StoreError(write.Result());
    LoadOnce(); // CRLs are few: the list is read, so the new one takes its place in it
    stored = std::make_shared<CrlEntry>(data, id);
    crls_.Put(stored);
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::RemoveCrl(CrlEntry& entry)
{
    std::lock_guard lock(mutex_);
    if (const DWORD error = Connect()) return error;
    if (!entry.InStore()) return ERROR_SUCCESS;
    WriteScope write(db_.get(), batched_);
    if (!write.Began()) return StoreError(write.Result());
    Statement remove(db_.get(), "DELETE FROM crls WHERE id = ?1 AND store_id = ?2");
    if (!remove.Bind(1, entry.Order()).Bind(2, storeId_).Run() || !Changed())
        return StoreError(sqlite3_errcode(db_.get()));
    if (!write.Commit()) return StoreError(write.Result());
    crls_.Remove(entry);
    entry.Detach();
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::BeginBatch()
{
    std::lock_guard lock(mutex_);
    if (const DWORD error = Connect()) return error;
    if (batched_) return static_cast<DWORD>(E_INVALIDARG);
    const int begun = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) return StoreError(begun);
    batched_ = true;
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::EndBatch(bool commit)
{
    std::lock_guard lock(mutex_);
    if (!batched_) return static_cast<DWORD>(E_INVALIDARG);
    batched_ = false;
    int ended = commit ? sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) : SQLITE_OK;
    if (!commit || ended != SQLITE_OK) {
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        // What the lists took from the batch is gone: they are read again at their next use.
        for (const EntryPtr& added : batchAdded_) added->Detach();
        entries_ = EntryList();
        crls_ = CrlList();
        handedOut_.clear();
        loaded_ = false;
    }
    batchAdded_.clear();
    return ended == SQLITE_OK ? ERROR_SUCCESS : StoreError(ended);
}

std::string StoreDatabasePath(const std::string& folder) { return DatabasePath(folder); }

std::vector<std::string> StoredStoreNames(const std::string& folder)
{
    std::vector<std::string> names;
    const std::string path = DatabasePath(folder);
    if (!Exists(path)) return names;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqlitePtr db(raw);
    if (opened != SQLITE_OK || SchemaVersion(db.get()) < kSchemaVersion) return names;
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMilliseconds);
    Statement list(db.get(), "SELECT name FROM stores ORDER BY id");
    while (list.Step() == SQLITE_ROW) names.emplace_back(list.Text(0));
    return names;
}

} // namespace lz::crypt
