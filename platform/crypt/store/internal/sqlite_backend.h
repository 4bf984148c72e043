// A system store kept in a SQLite database shared by every process of the location.
#pragma once

#include "platform/crypt/internal/sqlite_handles.h"
#include "platform/crypt/store/entry_list.h"
#include "platform/crypt/store/store_backend.h"
#include "platform/crypt/store/store_generation.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

namespace lz::crypt {

struct StoreSnapshot;

class SqliteBackend final : public StoreBackend {
public:
    // Opens the store named name in folder/certstores.db and reads its certificates.
    // flags: CERT_STORE_READONLY_FLAG, CERT_STORE_OPEN_EXISTING_FLAG. Null with error
    // ERROR_ACCESS_DENIED when a writable open finds the folder or database not
    // writable, ERROR_FILE_NOT_FOUND for a missing store that must exist.
    static std::unique_ptr<SqliteBackend> Open(const std::string& folder, mode_t folderMode, const std::string& name,
                                               DWORD flags, DWORD& error);

    bool Writable() const override { return writable_; }
    EntryPtr Next(std::optional<std::int64_t> after) override;
    [[nodiscard]] DWORD Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties,
                            DWORD disposition, EntryPtr& stored) override;
    [[nodiscard]] DWORD Remove(CertEntry& entry) override;
    [[nodiscard]] DWORD SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value,
                                    bool persist) override;
    CrlEntryPtr NextCrl(std::optional<std::int64_t> after) override;
    [[nodiscard]] DWORD AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition,
                               CrlEntryPtr& stored) override;
    [[nodiscard]] DWORD RemoveCrl(CrlEntry& entry) override;
    [[nodiscard]] DWORD BeginBatch() override;
    [[nodiscard]] DWORD EndBatch(bool commit) override;

private:
    SqliteBackend() = default;
    // A store opened before in this process, from what was read of it then, when
    // the location's database has not changed since. Null when it has, or when this
    // process has not read the store yet.
    static std::unique_ptr<SqliteBackend> Reopen(const std::string& path, const std::string& name, bool readOnly,
                                                 const StoreGeneration& state);
    void Fill(const StoreSnapshot& snapshot); // the lists from what was read. Caller holds mutex_.
    // The connection for writes, made at the first write of a reopened store.
    [[nodiscard]] DWORD Connect();
    // Fills the lists from the database, or from what this process last read of the
    // store when the store has not changed since. Caller holds mutex_.
    [[nodiscard]] DWORD Load(sqlite3* db);
    void LoadOnce(); // for a writable store, at the first read of its lists
    [[nodiscard]] DWORD WriteProperties(std::int64_t certificateId, const PropertyMap& properties);
    [[nodiscard]] bool Changed(); // counts a write in the store's generation
    PropertyMap ReadProperties(std::int64_t certificateId);

    SqlitePtr db_; // kept open for writes; none when read-only, or not yet made
    bool writable_ = false;
    mode_t fileMode_ = 0600;
    bool privateFolder_ = true;
    std::string path_;
    std::string name_;
    // The database's state before the store was read: what was read is reused while
    // the database stays in it.
    std::optional<StoreGeneration> openedAt_;
    std::int64_t storeId_ = 0;
    std::mutex mutex_;
    bool loaded_ = false;
    // Copies handed out by writes before the lists were read; the lists take them over.
    std::map<std::int64_t, EntryPtr> handedOut_;
    bool batched_ = false;
    std::vector<EntryPtr> batchAdded_; // detached again if the batch is not committed
    EntryList entries_;
    CrlList crls_;
};

// The database that keeps the stores of a location's folder.
std::string StoreDatabasePath(const std::string& folder);

// The names of the stores in folder/certstores.db, in order of creation.
std::vector<std::string> StoredStoreNames(const std::string& folder);

} // namespace lz::crypt
