// Container files: a folder opened once per operation, files reached only through it
// (openat with O_NOFOLLOW), written to a temporary name and renamed into place.
#include "platform/crypt/provider/internal/key_container_folder.h"

#include "platform/base/folders.h"

#include "platform/base/bstr.h"
#include "platform/crypt/provider/provider_errors.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace lz::crypt {

namespace {

// Keeps each key container as one file in a keys folder, one folder per user and one for the
// machine, the file named by a hash of the container's name. Open checks the folder and keeps a
// descriptor to it, and the other methods reach their files relative to that descriptor. Callers
// hold a Lock meanwhile: shared to read, exclusive around a Load, change and Replace. New contents
// go through Write, which fills and syncs a temporary file before giving it its final name. The
// folder also holds the key that seals the private keys, which Protection makes on first need.
constexpr char kExtension[] = ".key";
// The names of the folder's own files start with a dot, and List skips such names, so they are not
// taken for containers.
constexpr char kTemporaryPrefix[] = ".tmp-";
constexpr char kLockName[] = ".lock";
constexpr char kProtectionName[] = ".protection";
// 4 MiB. ReadAll checks it before it sizes its buffer, so an oversized file costs no memory.
constexpr std::size_t kMaxFileSize = 4u << 20;

// Takes an errno value saved or read right after the failed call. ENOENT becomes NTE_BAD_KEYSET
// because a missing file or folder here means a missing container.
DWORD ErrorOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return NTE_PERM;
    case ENOENT:
        return NTE_BAD_KEYSET;
    case ENOMEM:
        return NTE_NO_MEMORY;
    default:
        return NTE_FAIL;
    }
}

// A data folder's refusal as the provider reports it.
DWORD ProviderError(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED: return NTE_PERM;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return NTE_BAD_KEYSET;
    case ERROR_NOT_ENOUGH_MEMORY: return NTE_NO_MEMORY;
    default: return NTE_FAIL;
    }
}

// Two lower-case digits per byte, high half first: 0x3F gives "3f". Eight random bytes thus become
// 16 characters and a SHA-256 digest 64.
std::string Hex(const BYTE* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Every byte written, retrying short writes.
bool WriteAll(int descriptor, const BYTE* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t Nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Device and inode tell one file from another, size and the two times tell one state of a file
// from a later one. The change time is included because, unlike the modification time, a program
// cannot set it to a chosen value.
FileIdentity IdentityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

// Reads a whole regular file. EINVAL is set by hand for a file of the wrong kind or size, and
// callers turn it into "entry bad" rather than a system failure. The identity comes from the same
// descriptor as the bytes, so both describe one file even if the name is given to another
// meanwhile.
bool ReadAll(int descriptor, std::vector<BYTE>& out, FileIdentity* identity = nullptr)
{
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        errno = EINVAL;
        return false;
    }
    if (identity) *identity = IdentityOf(info);
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = read(descriptor, out.data() + done, out.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file got shorter after fstat. The buffer is cut to what was read, and the caller's
        // parser or size check judges the result.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return true;
}


} // namespace

// True when a high surrogate lacks its low one or a low one stands alone. D83D DE00 passes as a
// pair; D83D at the end of the name, or DE00 without a high surrogate before it, does not.
bool HasUnpairedSurrogate(std::u16string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return true;
            // Steps over the low half of a valid pair, which the first test would otherwise report
            // as unpaired.
            ++i;
        }
    }
    return false;
}

// The file name of a container: SHA-256 over the folded name in UTF-8, written as hex. The result
// holds only hex digits, so no character of a container's name can reach the path. Empty means the
// name cannot be used or hashing failed.
std::string ContainerUniqueName(const std::u16string& name)
{
    // UTF-8 would turn every such unit into U+FFFD and merge the names.
    if (HasUnpairedSurrogate(name)) return {};
    std::u16string folded = name;
    // Only A to Z are folded: "MyKeys" and "mykeys" are one container, while names that differ in
    // the case of an accented letter stay two. Changing this rule would change the file names of
    // existing containers.
    for (char16_t& unit : folded)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    const std::string utf8 = Utf16ToUtf8(folded);
    BYTE digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(utf8.data(), utf8.size(), digest, &size, EVP_sha256(), nullptr)) return {};
    return Hex(digest, size);
}

std::string KeyContainerFolder::Path(bool machine)
{
    return (machine ? MachineDataRoot() : UserDataRoot()) + "/keys";
}

// Opens the folder, making it first when create is set. On failure error holds a provider code; a
// folder that does not exist and may not be created gives NTE_BAD_KEYSET. The checks run in order:
// root, then the folder itself through its descriptor, then the lock file's name.
std::optional<KeyContainerFolder> KeyContainerFolder::Open(bool machine, bool create, DWORD& error)
{
    const std::string root = machine ? MachineDataRoot() : UserDataRoot();
    const std::string path = root + "/keys";
    // The machine's root is readable by every user (its stores are); key folders never
    // are. The user's root and keys/ are the user's alone, checked at every open.
    if (!machine) {
        if (const DWORD kept = MakePrivateFolder(root, create); kept != ERROR_SUCCESS) {
            error = ProviderError(kept);
            return std::nullopt;
        }
    } else if (create && !MakeFolders(root, 0755)) {
        error = ErrorOf(errno);
        return std::nullopt;
    }
    // O_NOFOLLOW and O_DIRECTORY make the open fail when the last path component is a link or a
    // plain file. The checks below use this descriptor rather than the path, so they apply to the
    // folder actually opened.
    FileDescriptor descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Only a missing folder leads to creation. The second open repeats the same flags, so whatever
    // stands at the name by then passes the same test.
    if (!descriptor && errno == ENOENT && create) {
        if (!MakeFolders(path, 0700)) {
            error = ErrorOf(errno);
            return std::nullopt;
        }
        descriptor.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!descriptor) {
        error = errno == ELOOP || errno == ENOTDIR ? NTE_PERM : ErrorOf(errno); // a link or a file planted there
        return std::nullopt;
    }
    if (!machine) {
        if (const DWORD kept = KeepFolderPrivate(descriptor.get()); kept != ERROR_SUCCESS) {
            error = ProviderError(kept);
            return std::nullopt;
        }
    }
    // Asked with the effective user id, the one that file access is judged by. The answer decides
    // whether Lock may create the lock file and whether Protection may make a key.
    const bool writable = faccessat(descriptor.get(), ".", W_OK, AT_EACCESS) == 0;
    // A writer without the folder's lock could lose another's change: a link or
    // anything else planted at the lock's name refuses the folder.
    struct stat lock {};
    // A lock file that does not exist yet passes, since Lock creates it.
    if (writable && fstatat(descriptor.get(), kLockName, &lock, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(lock.st_mode)) {
        error = NTE_PERM;
        return std::nullopt;
    }
    return KeyContainerFolder(std::move(descriptor), writable);
}

KeyContainerFolder::KeyContainerFolder(KeyContainerFolder&& other) noexcept = default;

KeyContainerFolder::~KeyContainerFolder() = default;

// Waits until the lock is granted. A flock lock belongs to the open file description, and each
// Lock opens its own, so two Locks in one process exclude each other as two processes do. A thread
// that holds one must therefore not ask for a second exclusive one on the same folder: it would
// wait for itself.
KeyContainerFolder::Lock::Lock(const KeyContainerFolder& folder, bool exclusive)
{
    // Where this process cannot write, the lock file is opened for reading and without O_CREAT;
    // flock needs no write access.
    const int flags = O_NOFOLLOW | O_CLOEXEC | (folder.writable_ ? O_RDWR | O_CREAT : O_RDONLY);
    descriptor_.reset(openat(folder.descriptor_.get(), kLockName, flags, 0600));
    if (!descriptor_) return;
    int locked = -1;
    // A signal can interrupt the wait, so EINTR tries again.
    while ((locked = flock(descriptor_.get(), exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
    // Sweeping needs the exclusive lock, since under a shared one other holders may be at work in
    // the folder.
    if (locked == 0 && exclusive && folder.writable_) folder.RemoveStaleTemporaries();
}

void KeyContainerFolder::RemoveStaleTemporaries() const
{
    // Called under the exclusive lock: every writer writes under the folder's lock,
    // so a temporary file seen now was left by a writer that died before renaming
    // it. A writer also locks its own file, which keeps it should one ever write
    // without the folder's lock.
    FileDescriptor copy(dup(descriptor_.get()));
    if (!copy) return;
    DIR* folder = fdopendir(copy.get());
    if (!folder) return;
    copy.release(); // the directory stream owns it now
    // Names are gathered first and removed after the listing ends, because removing entries during
    // readdir leaves it open what the listing still returns.
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind(kTemporaryPrefix, 0) == 0) stale.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : stale) {
        // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO; the S_ISREG test
        // then skips it.
        FileDescriptor file(openat(descriptor_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue; // its writer lives
        unlinkat(descriptor_.get(), name.c_str(), 0);
    }
}

// Closing the descriptor drops the lock.
KeyContainerFolder::Lock::~Lock() = default;

// Reads and parses one container. NTE_BAD_KEYSET means there is none; NTE_KEYSET_ENTRY_BAD means
// something stands at the name but is a link, not a regular file, too large or not parseable. The
// private keys in the result are still sealed. A given identity is filled from the file that was
// read.
std::optional<StoredContainer> KeyContainerFolder::Load(const std::string& uniqueName, DWORD& error,
                                                        FileIdentity* identity) const
{
    FileDescriptor file(openat(descriptor_.get(), (uniqueName + kExtension).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        error = errno == ELOOP ? NTE_KEYSET_ENTRY_BAD : ErrorOf(errno);
        return std::nullopt;
    }
    std::vector<BYTE> bytes;
    if (!ReadAll(file.get(), bytes, identity)) {
        error = errno == EINVAL ? NTE_KEYSET_ENTRY_BAD : ErrorOf(errno);
        return std::nullopt;
    }
    std::optional<StoredContainer> container = ParseContainer(bytes);
    if (!container) error = NTE_KEYSET_ENTRY_BAD;
    return container;
}

// Does not follow links or look at the content, so a damaged file or a link at the name counts as
// existing too.
bool KeyContainerFolder::Exists(const std::string& uniqueName) const
{
    struct stat info {};
    return fstatat(descriptor_.get(), (uniqueName + kExtension).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts bytes under fileName as a whole or not at all: other processes see the old state or the
// complete new file. With replace false an existing file is kept and error becomes NTE_EXISTS, on
// which Protection relies.
bool KeyContainerFolder::Write(const std::string& fileName, const std::vector<BYTE>& bytes, bool replace,
                               DWORD& error) const
{
    BYTE random[8];
    if (RAND_bytes(random, sizeof random) != 1) {
        error = NTE_FAIL;
        return false;
    }
    // For example ".tmp-" and 16 hex digits. O_EXCL below refuses a name already in use, so
    // another writer's file is not opened by accident.
    const std::string temporary = kTemporaryPrefix + Hex(random, sizeof random);
    FileDescriptor file(
        openat(descriptor_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        error = ErrorOf(errno);
        return false;
    }
    // Held until the file is in place or gone: a sweep leaves a locked file alone.
    while (flock(file.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // fchmod sets the exact mode whatever the umask took away. The sync comes before the file gets
    // its final name, so that name does not come to stand for contents still unwritten after a
    // crash.
    const bool written =
        fchmod(file.get(), 0600) == 0 && WriteAll(file.get(), bytes.data(), bytes.size()) && fsync(file.get()) == 0;
    // Saved at once, because unlinkat may overwrite errno.
    const int writeError = errno;
    if (!written) {
        unlinkat(descriptor_.get(), temporary.c_str(), 0);
        error = ErrorOf(writeError);
        return false;
    }
    // A new file is linked, which fails when the name exists; a replacement renamed.
    const bool placed = replace ? renameat(descriptor_.get(), temporary.c_str(), descriptor_.get(), fileName.c_str()) == 0
                                : linkat(descriptor_.get(), temporary.c_str(), descriptor_.get(), fileName.c_str(), 0) == 0;
    const int placeError = errno;
    // After a link the file has two names and the temporary one must go; after a successful rename
    // it is gone already. When placing failed, it is removed in both cases.
    if (!replace || !placed) unlinkat(descriptor_.get(), temporary.c_str(), 0);
    if (!placed) {
        error = placeError == EEXIST ? NTE_EXISTS : ErrorOf(placeError);
        return false;
    }
    // Syncs the folder itself, since the new name is an entry in the folder and not part of the
    // file.
    fsync(descriptor_.get());
    return true;
}

// Fails with NTE_EXISTS when the container is already there, even if another process made it a
// moment ago.
bool KeyContainerFolder::Create(const std::string& uniqueName, const StoredContainer& container, DWORD& error) const
{
    return Write(uniqueName + kExtension, SerializeContainer(container), false, error);
}

// Overwrites whatever was stored, so the caller must have loaded the container under the same
// exclusive lock; otherwise another process's change is lost.
bool KeyContainerFolder::Replace(const std::string& uniqueName, const StoredContainer& container, DWORD& error) const
{
    return Write(uniqueName + kExtension, SerializeContainer(container), true, error);
}

// Takes no lock itself. Failing to overwrite the contents does not stop the removal; failing to
// remove the name is reported.
bool KeyContainerFolder::Remove(const std::string& uniqueName, DWORD& error) const
{
    const std::string fileName = uniqueName + kExtension;
    FileDescriptor file(openat(descriptor_.get(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        error = ErrorOf(errno);
        return false;
    }
    // The sealed keys are overwritten in place before the name goes, so the blocks
    // that held them do not keep them.
    struct stat info {};
    if (fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        // The descriptor was just opened and stands at offset 0, so st_size zeros cover the whole
        // file.
        const std::vector<BYTE> zeros(static_cast<std::size_t>(info.st_size), 0);
        if (WriteAll(file.get(), zeros.data(), zeros.size())) fsync(file.get());
    }
    file.reset();
    if (unlinkat(descriptor_.get(), fileName.c_str(), 0) != 0) {
        error = ErrorOf(errno);
        return false;
    }
    fsync(descriptor_.get());
    return true;
}

// Unique names, without the extension, in sorted order; empty also when the folder cannot be read.
// "ab12.key" gives "ab12", while a file called just ".key" fails the length test.
std::vector<std::string> KeyContainerFolder::List() const
{
    std::vector<std::string> names;
    FileDescriptor copy(dup(descriptor_.get()));
    if (!copy) return names;
    DIR* folder = fdopendir(copy.get());
    if (!folder) return names;
    static_cast<void>(copy.release()); // the folder stream owns it now
    // A duplicated descriptor shares its read position with the original, so a listing would
    // otherwise start where an earlier one stopped.
    rewinddir(folder);
    const std::string extension = kExtension;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() > extension.size() && name[0] != '.' &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            names.push_back(name.substr(0, name.size() - extension.size()));
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// Tells which protection file is in place without reading the key in it. LoadKeyPair uses this to
// look for an already opened key before it touches the secret.
std::optional<FileIdentity> KeyContainerFolder::ProtectionIdentity() const
{
    struct stat info {};
    if (fstatat(descriptor_.get(), kProtectionName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return IdentityOf(info);
}

// Returns the key that seals the private keys, making it when there is none and the folder is
// writable. The first pass finds no file and writes a fresh key, the second reads it back, so the
// caller gets what is really stored. The caller wipes the returned key.
std::optional<ProtectionKey> KeyContainerFolder::Protection(DWORD& error, FileIdentity* identity) const
{
    ProtectionKey key{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        FileDescriptor file(openat(descriptor_.get(), kProtectionName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() >= 0) {
            std::vector<BYTE> bytes;
            // A file of any other length is refused as damaged and not replaced: a new key could
            // not open what the old one sealed.
            const bool read = ReadAll(file.get(), bytes, identity) && bytes.size() == key.size();
            if (read) std::copy(bytes.begin(), bytes.end(), key.begin());
            Scrub(bytes);
            if (!read) {
                error = NTE_KEYSET_ENTRY_BAD;
                return std::nullopt;
            }
            return key;
        }
        // Only a missing file in a writable folder leads on to making a key; everything else ends
        // here.
        if (errno != ENOENT || !writable_) {
            error = errno == ELOOP ? NTE_KEYSET_ENTRY_BAD : ErrorOf(errno);
            return std::nullopt;
        }
        std::vector<BYTE> fresh(key.size());
        if (RAND_priv_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
            error = NTE_FAIL;
            return std::nullopt;
        }
        // Linked into place: when two processes make one at once, one key wins and
        // the other process reads it on its second attempt.
        const bool made = Write(kProtectionName, fresh, false, error);
        Scrub(fresh);
        // NTE_EXISTS is no failure here: another process's key is in place and the next pass reads
        // it.
        if (!made && error != NTE_EXISTS) return std::nullopt;
    }
    error = NTE_FAIL;
    return std::nullopt;
}

} // namespace lz::crypt
