// System stores in SQLite: one database per location, every write one transaction.
#include "platform/crypt/store/internal/sqlite_backend.h"

#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/errors.h"
#include "platform/base/folders.h"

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

} // namespace

std::unique_ptr<SqliteBackend> SqliteBackend::Open(const std::string& folder, mode_t folderMode,
                                                   const std::string& name, DWORD flags, DWORD& error)
{
    const bool readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    const bool mustExist = (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0;
    // The user's folder (mode 0700) is the user's alone, checked at every open.
    const bool privateFolder = (folderMode & 077) == 0;
    const std::string path = DatabasePath(folder);
    std::unique_ptr<SqliteBackend> backend(new SqliteBackend());

    if (privateFolder && (!readOnly || Exists(folder))) {
        if (const DWORD kept = MakePrivateFolder(folder, !readOnly); kept != ERROR_SUCCESS) {
            error = kept;
            return nullptr;
        }
    }
    if (readOnly && !Exists(path)) {
        if (mustExist) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return backend; // nothing kept yet: an empty store
    }
    if (!readOnly) {
        // Writing needs the folder (for the journal) and the file; ask up front, so a
        // store the process cannot change is refused at open, not at the first add.
        if (!MakeFolders(folder, folderMode)) {
            error = errno == ENOENT || errno == ENOTDIR   ? ERROR_PATH_NOT_FOUND
                    : errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL
                                                          : ERROR_ACCESS_DENIED;
            return nullptr;
        }
        if (!CanWrite(folder) || (Exists(path) && !CanWrite(path))) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
    }

    // Whatever the umask: the machine's stores readable by every user, the user's by
    // the user alone (the journal takes the database's mode). Never through a link.
    if (const DWORD file = PrepareDatabaseFile(path, folderMode & 0644, !readOnly, privateFolder);
        file != ERROR_SUCCESS) {
        error = file;
        return nullptr;
    }
    sqlite3* raw = nullptr;
    const int openFlags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, openFlags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    SqlitePtr db(raw);
    if (opened != SQLITE_OK) {
        error = StoreError(opened);
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMilliseconds);
    if (!readOnly && sqlite3_db_readonly(db.get(), "main") == 1) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }

    const int version = SchemaVersion(db.get());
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
        if ((error = backend->ReadCertificates(db.get())) != ERROR_SUCCESS) return nullptr;
        if ((error = backend->ReadCrls(db.get())) != ERROR_SUCCESS) return nullptr;
        return backend;
    }

    if (version < kSchemaVersion || !FindStore(db.get(), name)) {
        Transaction create(db.get(), Transaction::Kind::Write);
        if (!create.Began()) {
            error = StoreError(create.Result());
            return nullptr;
        }
        if (SchemaVersion(db.get()) < kSchemaVersion) {
            const int made = sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr);
            if (made != SQLITE_OK) {
                error = StoreError(made);
                return nullptr;
            }
        }
        if (!FindStore(db.get(), name)) {
            if (mustExist) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            Statement insert(db.get(), "INSERT INTO stores(name) VALUES (?1)");
            if (!insert.Bind(1, name).Run()) {
                error = StoreError(sqlite3_errcode(db.get()));
                return nullptr;
            }
        }
        if (!create.Commit()) {
            error = StoreError(create.Result());
            return nullptr;
        }
    }
    if (!HasCrlTable(db.get())) {
        Transaction upgrade(db.get(), Transaction::Kind::Write);
        if (!upgrade.Began()) {
            error = StoreError(upgrade.Result());
            return nullptr;
        }
        const int made = sqlite3_exec(db.get(), kCrlSchema, nullptr, nullptr, nullptr);
        if (made != SQLITE_OK || !upgrade.Commit()) {
            error = StoreError(made != SQLITE_OK ? made : upgrade.Result());
            return nullptr;
        }
    }
    backend->storeId_ = FindStore(db.get(), name).value_or(0);
    if ((error = backend->ReadCertificates(db.get())) != ERROR_SUCCESS) return nullptr;
    if ((error = backend->ReadCrls(db.get())) != ERROR_SUCCESS) return nullptr;
    backend->db_ = std::move(db);
    return backend;
}

DWORD SqliteBackend::ReadCertificates(sqlite3* db)
{
    // One read transaction: a writer's change is seen whole or not at all.
    Transaction read(db, Transaction::Kind::Read);
    if (!read.Began()) return StoreError(read.Result());
    std::map<std::int64_t, PropertyMap> properties;
    Statement props(db, "SELECT p.certificate_id, p.id, p.value FROM properties p "
                        "JOIN certificates c ON c.id = p.certificate_id WHERE c.store_id = ?1");
    props.Bind(1, storeId_);
    int step = 0;
    while ((step = props.Step()) == SQLITE_ROW)
        properties[props.Integer(0)][static_cast<DWORD>(props.Integer(1))] = props.Blob(2);
    if (step != SQLITE_DONE) return StoreError(step);

    Statement certificates(db, "SELECT id, der FROM certificates WHERE store_id = ?1 ORDER BY id");
    certificates.Bind(1, storeId_);
    while ((step = certificates.Step()) == SQLITE_ROW) {
        const std::int64_t id = certificates.Integer(0);
        const std::vector<BYTE> der = certificates.Blob(1);
        DWORD ignored = 0;
        // A row that no longer parses is left out rather than failing the whole store.
        auto data = CertificateData::Parse(der, ignored);
        if (!data) continue;
        entries_.Put(std::make_shared<CertEntry>(std::move(data), std::move(properties[id]), id));
    }
    if (step != SQLITE_DONE) return StoreError(step);
    read.Commit();
    return ERROR_SUCCESS;
}

EntryPtr SqliteBackend::Next(std::optional<std::int64_t> after)
{
    std::lock_guard lock(mutex_);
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
    if (!db_) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(mutex_);
    // The database, not the list read at open, decides: other processes may have
    // added or removed the certificate since.
    Transaction write(db_.get(), Transaction::Kind::Write);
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
        Statement update(db_.get(), "UPDATE certificates SET der = ?2 WHERE id = ?1");
        Statement clear(db_.get(), "DELETE FROM properties WHERE certificate_id = ?1");
        if (!update.Bind(1, id).Bind(2, data->Der()).Run() || !clear.Bind(1, id).Run())
            return StoreError(sqlite3_errcode(db_.get()));
        if (const DWORD error = WriteProperties(id, properties)) return error;
        break;
    }
    case AddAction::Insert: {
        Statement insert(db_.get(), "INSERT INTO certificates(store_id, sha1, der) VALUES (?1, ?2, ?3)");
        if (!insert.Bind(1, storeId_).Bind(2, sha1).Bind(3, data->Der()).Run())
            return StoreError(sqlite3_errcode(db_.get()));
        id = sqlite3_last_insert_rowid(db_.get());
        if (const DWORD error = WriteProperties(id, properties)) return error;
        break;
    }
    }
    if (!write.Commit()) return StoreError(write.Result());

    // Now the list: the row's id is its place in the order.
    const EntryPtr inList = entries_.FindByOrder(id);
    if (inList && action == AddAction::UseExisting) {
        inList->ReplaceProperties(std::move(kept));
        stored = inList;
        return ERROR_SUCCESS;
    }
    stored = std::make_shared<CertEntry>(data, std::move(kept), id);
    entries_.Put(stored);
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::Remove(CertEntry& entry)
{
    if (!db_) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(mutex_);
    if (!entry.InStore()) return ERROR_SUCCESS;
    Transaction write(db_.get(), Transaction::Kind::Write);
    if (!write.Began()) return StoreError(write.Result());
    Statement properties(db_.get(), "DELETE FROM properties WHERE certificate_id = ?1");
    Statement certificate(db_.get(), "DELETE FROM certificates WHERE id = ?1 AND store_id = ?2");
    if (!properties.Bind(1, entry.Order()).Run() || !certificate.Bind(1, entry.Order()).Bind(2, storeId_).Run())
        return StoreError(sqlite3_errcode(db_.get()));
    if (!write.Commit()) return StoreError(write.Result());
    entries_.Remove(entry);
    entry.Detach();
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value, bool persist)
{
    if (persist && entry.InStore()) {
        if (!db_) return ERROR_ACCESS_DENIED;
        std::lock_guard lock(mutex_);
        Transaction transaction(db_.get(), Transaction::Kind::Write);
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
            if (!done) return StoreError(sqlite3_errcode(db_.get()));
        }
        if (!transaction.Commit()) return StoreError(transaction.Result());
    }
    entry.SetProperty(id, value);
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::ReadCrls(sqlite3* db)
{
    if (!HasCrlTable(db)) return ERROR_SUCCESS;
    Transaction read(db, Transaction::Kind::Read);
    if (!read.Began()) return StoreError(read.Result());
    Statement crls(db, "SELECT id, der FROM crls WHERE store_id = ?1 ORDER BY id");
    crls.Bind(1, storeId_);
    int step = 0;
    while ((step = crls.Step()) == SQLITE_ROW) {
        DWORD ignored = 0;
        // As with certificates, a row that no longer parses is left out.
        auto data = CrlData::Parse(crls.Blob(1), ignored);
        if (data) crls_.Put(std::make_shared<CrlEntry>(std::move(data), crls.Integer(0)));
    }
    if (step != SQLITE_DONE) return StoreError(step);
    read.Commit();
    return ERROR_SUCCESS;
}

CrlEntryPtr SqliteBackend::NextCrl(std::optional<std::int64_t> after)
{
    std::lock_guard lock(mutex_);
    return crls_.Next(after);
}

DWORD SqliteBackend::AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition, CrlEntryPtr& stored)
{
    if (!db_) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(mutex_);
    // As for certificates, the database decides what is already there.
    Transaction write(db_.get(), Transaction::Kind::Write);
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
    if (!write.Commit()) return StoreError(write.Result());
    stored = std::make_shared<CrlEntry>(data, id);
    crls_.Put(stored);
    return ERROR_SUCCESS;
}

DWORD SqliteBackend::RemoveCrl(CrlEntry& entry)
{
    if (!db_) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(mutex_);
    if (!entry.InStore()) return ERROR_SUCCESS;
    Statement remove(db_.get(), "DELETE FROM crls WHERE id = ?1 AND store_id = ?2");
    if (!remove.Bind(1, entry.Order()).Bind(2, storeId_).Run()) return StoreError(sqlite3_errcode(db_.get()));
    crls_.Remove(entry);
    entry.Detach();
    return ERROR_SUCCESS;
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
