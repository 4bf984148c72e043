// Whether the stores of a location changed: the chain engines read the roots and
// intermediates again only then.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/internal/sqlite_handles.h"

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace lz::crypt {

// One state of a location's database: its path, the file, and SQLite's count of
// commits by other connections as one connection kept open sees it. Equal states
// mean no store of the location changed in between.
struct StoreGeneration {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t version = -1; // -1: no database; -2: unreadable, never the same twice
    bool Unreadable() const { return version == -2; }
    bool operator==(const StoreGeneration&) const = default;
};

// Keeps one read-only connection to the location's database between calls; not
// shared between threads.
class StoreGenerationWatch {
public:
    StoreGeneration Current(DWORD location);
    // The same for the database at path.
    StoreGeneration CurrentAt(const std::string& path);

private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    pid_t process_ = 0;
    SqlitePtr db_;
};

} // namespace lz::crypt
