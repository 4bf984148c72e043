// lzcert backup and restore: a profile's hive, stores and key files in one file.
//
// The backup is itself an SQLite database. The hive and the stores are copied with
// SQLite's online backup, so other processes may go on using them; the key files are
// copied under the key folder's shared lock, which every writer of that folder takes
// exclusively.
#include "profile_backup.h"

#include "certificate_text.h"

#include "platform/base/file_contents.h"
#include "platform/base/file_descriptor.h"
#include "platform/base/sqlite.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzcert {
namespace {

constexpr int kFailed = 1;
// This list serves both directions: backup looks for these names, and restore refuses a database
// row with another name, so such a row cannot choose its own path.
constexpr std::array<const char*, 2> kDatabases{"registry.db", "certstores.db"};
constexpr char kKeysFolder[] = "keys";
constexpr char kLockName[] = ".lock";
constexpr char kProtectionName[] = ".protection";
constexpr char kTemporaryPrefix[] = ".tmp-";
constexpr int kBusyMilliseconds = 10000;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lzcert: %s\n", message.c_str());
    return kFailed;
}

// sqlite3_open_v2 normally hands back a connection even when it fails, and the message is read
// from that. The handle stays null only when there was no memory for it.
std::string SqliteText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// folder/name.
std::string Below(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

std::string Root(bool machine) { return machine ? lz::MachineDataRoot() : lz::UserDataRoot(); }

// The key folder's lock, held for the scope: shared to read its files, exclusive to
// write them.
class KeyFolderLock {
public:
    // The lock file is created if missing, and O_NOFOLLOW refuses a symbolic link in its place.
    // The flock belongs to the open descriptor, so it ends when descriptor_ is closed with this
    // object. Callers must check held() before touching the folder.
    KeyFolderLock(const std::string& folder, bool exclusive)
        : descriptor_(open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (!descriptor_) return;
        int locked = -1;
        // A signal can interrupt the wait for the lock, which is then simply started again.
        while ((locked = flock(descriptor_.get(), exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
        }
        held_ = locked == 0;
    }
    bool held() const { return held_; }

private:
    lz::FileDescriptor descriptor_;
    bool held_ = false;
};

// The file names of the key folder a backup carries: the containers and the
// protection key, not the lock or a writer's temporary.
std::vector<std::string> KeyFileNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        // The protection key passes this filter on purpose, since the sealed containers are of no
        // use without it.
        if (!entry.is_regular_file(failure) || name == kLockName || name.starts_with(kTemporaryPrefix)) continue;
        names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the order of reading, and the file named in a
    // refusal, repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The database at path as one serialized image, through the online backup.
bool Snapshot(const std::string& path, std::vector<std::uint8_t>& image, std::string& error)
{
    lz::SqlitePtr source;
    if (sqlite3_open_v2(path.c_str(), source.put(), SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + SqliteText(source.get());
        return false;
    }
    // Waits up to 10 seconds for another process to release the source before giving up.
    sqlite3_busy_timeout(source.get(), kBusyMilliseconds);
    lz::SqlitePtr copy;
    if (sqlite3_open_v2(":memory:", copy.put(), SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "cannot copy " + path + ": " + SqliteText(copy.get());
        return false;
    }
    // SQLite records a failure to start a backup in the destination connection, which is why the
    // message below comes from copy and not from source.
    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
    if (!backup) {
        error = "cannot copy " + path + ": " + SqliteText(copy.get());
        return false;
    }
    // -1 copies all the pages in a single step, so the image shows one state of the database, even
    // if others write to it afterwards.
    const int stepped = sqlite3_backup_step(backup, -1);
    // The backup must be finished even after a failed step, or its resources stay held. The step's
    // code is preferred for the message, with finish's code used when the step itself reached
    // SQLITE_DONE.
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        error = "cannot copy " + path + ": " + sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished);
        return false;
    }
    sqlite3_int64 size = 0;
    // With flags 0 SQLite returns a separate allocation, which has to be released with
    // sqlite3_free once the vector has its copy.
    unsigned char* bytes = sqlite3_serialize(copy.get(), "main", &size, 0);
    if (!bytes) {
        error = "cannot copy " + path + ": out of memory";
        return false;
    }
    image.assign(bytes, bytes + size);
    sqlite3_free(bytes);
    // A copy of a database in WAL mode says so in its header (the file format's read and
    // write versions, bytes 18 and 19, are 2), and an image in memory cannot be opened in
    // that mode: the image says rollback journal (1). The restored database keeps its own.
    if (image.size() >= 100 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
    return true;
}

// Writes the image into the database at path through the online backup, so that a
// process using it sees either the old or the new contents.
bool RestoreDatabase(const std::vector<std::uint8_t>& image, const std::string& path, std::string& error)
{
    lz::SqlitePtr copy;
    if (sqlite3_open_v2(":memory:", copy.put(), SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "cannot restore " + path + ": " + SqliteText(copy.get());
        return false;
    }
    // SQLite owns the image's copy from here on, empty or not.
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(std::max<std::size_t>(image.size(), 1)));
    // An empty image still asks for one byte, because sqlite3_malloc64(0) returns null and would
    // be taken for lack of memory here.
    if (!bytes) {
        error = "cannot restore " + path + ": out of memory";
        return false;
    }
    if (!image.empty()) std::memcpy(bytes, image.data(), image.size());
    const auto size = static_cast<sqlite3_int64>(image.size());
    // FREEONCLOSE hands the buffer over even when this call fails, so freeing it on the error path
    // would free it twice.
    if (sqlite3_deserialize(copy.get(), "main", bytes, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        error = "cannot restore " + path + ": the backup's copy is damaged";
        return false;
    }
    // The image is checked before the target is opened, so a damaged one leaves the profile's
    // database untouched. A sound database answers with the single row "ok".
    lz::SqliteStatement check(copy.get(), "PRAGMA quick_check");
    if (check.Step() != SQLITE_ROW || check.Text(0) != "ok") {
        error = "cannot restore " + path + ": the backup's copy is damaged";
        return false;
    }
    // Asked before the open, which creates a missing file. Only a new database gets mode 0600; an
    // existing one keeps the mode it has.
    const bool existed = access(path.c_str(), F_OK) == 0;
    lz::SqlitePtr target;
    if (sqlite3_open_v2(path.c_str(), target.put(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = "cannot open " + path + ": " + SqliteText(target.get());
        return false;
    }
    if (!existed) chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(target.get(), kBusyMilliseconds);
    // The copy runs the other way from Snapshot: the file is the destination and the image in
    // memory the source.
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", copy.get(), "main");
    if (!backup) {
        error = "cannot restore " + path + ": " + SqliteText(target.get());
        return false;
    }
    int stepped = SQLITE_OK;
    // A process holding the database busy is waited for, a while.
    for (int tries = 0; tries < 100; ++tries) {
        // Busy and locked are the results worth repeating; success and other errors leave the loop
        // at once. The pauses alone add up to 100 times 100 ms, or 10 seconds, on top of the busy
        // timeout.
        stepped = sqlite3_backup_step(backup, -1);
        if (stepped != SQLITE_BUSY && stepped != SQLITE_LOCKED) break;
        sqlite3_sleep(100);
    }
    // Finishing before SQLITE_DONE was reached rolls the target back, so giving up keeps its old
    // contents.
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        error = "cannot restore " + path + ": " + sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished);
        return false;
    }
    return true;
}

// Writes a key file as the key folder's writers do: a temporary, then a rename.
bool WriteKeyFile(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes,
                  std::string& error)
{
    // A key file "abc" is first written as ".tmp-restore-abc". KeyFileNames skips that prefix, so
    // a leftover from an interrupted restore does not get into a later backup.
    const std::string temporary = folder + "/" + kTemporaryPrefix + "restore-" + name;
    lz::FileDescriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t done = write(file.get(), bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for contents that had not reached the disk. The rename replaces an old file in one step.
    if (fsync(file.get()) != 0 || rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) {
        error = "cannot write " + folder + "/" + name + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The folder at path, made with mode when missing (its parent exists: the data root's
// parent, or the data root).
bool Folder(const std::string& path, mode_t mode)
{
    // The umask can remove bits from mkdir's mode, so chmod sets them exactly. A folder that
    // already exists keeps its mode.
    if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0;
    struct stat status {};
    // EEXIST is also what mkdir reports for an ordinary file of that name, hence the check for a
    // directory.
    return errno == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Names come from the backup's rows and are appended to the key folder's path, so they must stay
// plain file names: "../registry.db" is refused for its slash, ".lock" and ".tmp-x" as the
// folder's own working files, while ".protection" is accepted.
bool SafeKeyName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != kLockName && !name.starts_with(kTemporaryPrefix);
}

} // namespace

int BackupProfile(bool machine, const std::string& path)
{
    const std::string root = Root(machine);
    if (access(path.c_str(), F_OK) == 0) return Fail(path + " exists; name a new file");
    std::map<std::string, std::vector<std::uint8_t>> databases;
    for (const char* name : kDatabases) {
        const std::string source = root + "/" + name;
        // A profile need not have both databases; a missing one is left out of the backup.
        if (access(source.c_str(), F_OK) != 0) continue;
        std::string error;
        // databases[name] creates the entry before it is filled, but a failure returns at once, so
        // a half-made entry is not written out.
        if (!Snapshot(source, databases[name], error)) return Fail(error);
    }
    std::map<std::string, std::vector<std::uint8_t>> keys;
    const std::string keyFolder = root + "/" + kKeysFolder;
    if (std::error_code failure; std::filesystem::is_directory(keyFolder, failure)) {
        // The listing and the reads happen under one lock, so the containers and the protection
        // key belong together. It is released at the end of this block, before the backup file is
        // written.
        const KeyFolderLock lock(keyFolder, false);
        if (!lock.held()) return Fail("cannot lock " + keyFolder + ": " + std::strerror(errno));
        for (const std::string& name : KeyFileNames(keyFolder)) {
            std::string contents;
            std::string error;
            if (!lz::ReadFileContents(Below(keyFolder, name), contents, error)) return Fail(error);
            keys[name].assign(contents.begin(), contents.end());
        }
    }
    if (databases.empty() && keys.empty()) return Fail("nothing to back up in " + root);

    // Written beside its name and renamed into place; readable by its owner only, as it
    // holds the keys and the key that opens them.
    const std::string temporary = path + ".partial";
    // A leftover from an interrupted run would make the O_EXCL open below fail.
    unlink(temporary.c_str());
    {
        // The file is created here so that it has mode 0600 before SQLite puts keys into it;
        // SQLite accepts an empty file as a new database. The block closes the descriptor before
        // SQLite opens the file, because closing it later would drop the POSIX locks this process
        // holds on it.
        const lz::FileDescriptor created(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!created) return Fail("cannot write " + temporary + ": " + std::strerror(errno));
    }
    bool written = false;
    {
        // The block ends the connection before the rename, so the file is closed when it gets its
        // final name.
        lz::SqlitePtr backup;
        if (sqlite3_open_v2(temporary.c_str(), backup.put(), SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            unlink(temporary.c_str());
            return Fail("cannot write " + temporary + ": " + SqliteText(backup.get()));
        }
        // The table and its rows are written in one transaction and take effect together at
        // Commit.
        lz::SqliteTransaction transaction(backup.get(), lz::SqliteTransaction::Kind::Write);
        bool good = transaction.Began() &&
                    sqlite3_exec(backup.get(),
                                 "CREATE TABLE lumenazem_backup(kind TEXT NOT NULL, name TEXT NOT NULL, "
                                 "contents BLOB NOT NULL, PRIMARY KEY(kind, name))",
                                 nullptr, nullptr, nullptr) == SQLITE_OK;
        // After the first failure good stays false, and the remaining calls do nothing.
        const auto put = [&](const char* kind, const std::string& name, const std::vector<std::uint8_t>& bytes) {
            if (!good) return;
            lz::SqliteStatement insert(backup.get(), "INSERT INTO lumenazem_backup VALUES(?1, ?2, ?3)");
            good = insert.Bind(1, std::string_view(kind)).Bind(2, std::string_view(name)).BindBlob(3, bytes).Run();
        };
        for (const auto& [name, bytes] : databases) put("database", name, bytes);
        for (const auto& [name, bytes] : keys) put("key", name, bytes);
        written = good && transaction.Commit();
        // Reported here because the message needs the open connection; the status itself is
        // returned after the block.
        if (!written) Fail("cannot write " + temporary + ": " + SqliteText(backup.get()));
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // Only a failed rename is reported here, since a failed write has already printed its
        // message.
        if (written) Fail("cannot write " + path + ": " + std::strerror(errno));
        unlink(temporary.c_str());
        return kFailed;
    }
    std::printf("backed up %s: %zu databases, %zu key files\n", root.c_str(), databases.size(), keys.size());
    return 0;
}

int RestoreProfile(bool machine, const std::string& path)
{
    std::string error;
    std::string probe;
    // Reading the file as plain bytes first reports a missing or unreadable path in the file
    // system's terms; the contents are then dropped.
    if (!lz::ReadFileContents(path, probe, error)) return Fail(error);
    probe.clear();
    std::map<std::string, std::vector<std::uint8_t>> databases;
    // All rows are read and checked before the profile is touched, so one bad row ends the restore
    // with nothing changed.
    std::map<std::string, std::vector<std::uint8_t>> keys;
    {
        lz::SqlitePtr backup;
        if (sqlite3_open_v2(path.c_str(), backup.put(), SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return Fail("cannot open " + path + ": " + SqliteText(backup.get()));
        lz::SqliteStatement rows(backup.get(), "SELECT kind, name, contents FROM lumenazem_backup");
        int stepped = SQLITE_OK;
        while ((stepped = rows.Step()) == SQLITE_ROW) {
            const std::string kind(rows.Text(0));
            const std::string name(rows.Text(1));
            // A database row must carry a known name: "registry.db" passes, "other.db" does not. A
            // row of another kind fails both tests and is refused.
            const bool database = kind == "database" &&
                                  std::find_if(kDatabases.begin(), kDatabases.end(), [&](const char* known) {
                                      return name == known;
                                  }) != kDatabases.end();
            if (!database && !(kind == "key" && SafeKeyName(name))) {
                std::string message = path + " is no backup of lzcert: it holds ";
                message += kind;
                message += ' ';
                message += name;
                return Fail(message);
            }
            (database ? databases : keys)[name] = rows.Blob(2);
        }
        // Any end other than SQLITE_DONE means the reading broke off, and an incomplete set of
        // rows must not be restored.
        if (stepped != SQLITE_DONE) return Fail(path + " is no backup of lzcert: " + SqliteText(backup.get()));
    }
    const std::string root = Root(machine);
    // A new machine root is open for other users to read; a new user root is private to its owner.
    if (!Folder(root, machine ? 0755 : 0700)) return Fail("cannot create " + root + ": " + std::strerror(errno));

    std::size_t restoredKeys = 0;
    // Keys go before the databases, because the protection key check can still refuse the whole
    // restore, and at that point nothing has been replaced.
    if (!keys.empty()) {
        const std::string keyFolder = root + "/" + kKeysFolder;
        if (!Folder(keyFolder, 0700)) return Fail("cannot create " + keyFolder + ": " + std::strerror(errno));
        // Held over both the check and the writes, so that no other writer can add a key between
        // them.
        const KeyFolderLock lock(keyFolder, true);
        if (!lock.held()) return Fail("cannot lock " + keyFolder + ": " + std::strerror(errno));
        // A different protection key would leave the keys made since unreadable.
        const auto protection = keys.find(kProtectionName);
        std::string current;
        std::string ignored;
        if (protection != keys.end() && lz::ReadFileContents(keyFolder + "/" + kProtectionName, current, ignored) &&
            std::vector<std::uint8_t>(current.begin(), current.end()) != protection->second) {
            // If the folder has a and b but the backup only a, replacing the protection key would
            // leave b sealed with the lost one, so the restore stops. If the backup has both, each
            // is overwritten along with the key, and the difference does no harm.
            for (const std::string& name : KeyFileNames(keyFolder))
                if (!keys.count(name))
                    return Fail("the profile's keys are sealed with another protection key than the backup's, and " +
                                Below(keyFolder, name) + " is not in the backup; nothing was restored");
        }
        // Files in the folder that the backup does not name are left in place, so this merges the
        // keys and does not mirror the backup.
        for (const auto& [name, bytes] : keys) {
            if (!WriteKeyFile(keyFolder, name, bytes, error)) return Fail(error);
            ++restoredKeys;
        }
    }
    // Each database is replaced on its own, and one that the backup lacks stays as it is.
    for (const auto& [name, image] : databases)
        if (!RestoreDatabase(image, Below(root, name), error)) return Fail(error);
    std::printf("restored %s: %zu databases, %zu key files\n", root.c_str(), databases.size(), restoredKeys);
    return 0;
}

} // namespace lzcert
