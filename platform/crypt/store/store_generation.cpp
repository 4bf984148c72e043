// The state of a location's store database, read through a connection kept open.
#include "platform/crypt/store/store_generation.h"

#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/internal/sqlite_backend.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lz::crypt {

StoreGeneration StoreGenerationWatch::Current(DWORD location)
{
    return CurrentAt(StoreDatabasePath(SystemStorePath(location)));
}

StoreGeneration StoreGenerationWatch::CurrentAt(const std::string& path)
{
    StoreGeneration state{path};
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return state;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    // A connection is never carried into a forked child, as SQLite asks.
    if (path != path_ || info.st_dev != device_ || info.st_ino != inode_ || !db_ || getpid() != process_) {
        if (getpid() != process_) static_cast<void>(db_.release()); // the parent's to close
        db_.reset();
        process_ = getpid();
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        db_.reset(raw);
        if (opened != SQLITE_OK) db_.reset();
        path_ = path;
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    state.version = -2;
    if (!db_) return state;
    sqlite3_busy_timeout(db_.get(), 5000);
    Statement version(db_.get(), "PRAGMA data_version");
    if (version.Step() == SQLITE_ROW) state.version = version.Integer(0);
    return state;
}

} // namespace lz::crypt
