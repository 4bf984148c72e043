// The containers this process read, and the look at their files that says whether
// they are still the ones there.
#include "platform/crypt/provider/internal/container_snapshots.h"

#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace lz::crypt {

namespace {

// Keeps recently read containers in memory and hands them out only while their files look
// unchanged. LookAtContainer records what stat says of the folders and files, KeepReadContainer
// stores a container with the look taken before its read, and FindReadContainer compares that with
// a fresh look. One list behind one mutex serves the whole process. Containers are shared as
// const, so a caller can go on using one after its entry is dropped.
constexpr std::size_t kCapacity = 16;

// 2 seconds and 5 nanoseconds give 2'000'000'005.
std::int64_t Nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The change time is taken too, because a program can set the modification time back but not that
// one.
FileIdentity IdentityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

FolderLook FolderOf(const struct stat& info)
{
    return FolderLook{info.st_dev, info.st_ino, info.st_mode, info.st_uid};
}

// The machine flag is part of the key, as both roots may hold a container of the same name.
struct Kept {
    bool machine = false;
    std::string uniqueName;
    ContainerLook look;
    std::shared_ptr<const StoredContainer> container;
};

struct Snapshots {
    std::mutex mutex;
    std::vector<Kept> kept; // most recently kept last
};

Snapshots& TheSnapshots()
{
    static Snapshots snapshots;
    return snapshots;
}

} // namespace

std::optional<ContainerLook> LookAtContainer(bool machine, const std::string& uniqueName)
{
    const std::string root = machine ? MachineDataRoot() : UserDataRoot();
    const std::string keys = root + "/keys";
    struct stat info {};
    ContainerLook look;
    // The root is judged where its name leads, as the folder's open does.
    if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    look.root = FolderOf(info);
    // lstat does not follow links, so a link in place of the keys folder or of the key file gives
    // no look.
    if (lstat(keys.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    look.keys = FolderOf(info);
    // A folder's times move when entries are added, removed or renamed in it.
    look.keysTimes = IdentityOf(info);
    if (lstat((keys + "/" + uniqueName + ".key").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    look.container = IdentityOf(info);
    // A missing file is no failure. protection keeps its initial value, so the file turning up
    // later changes the look.
    if (lstat((keys + "/.protection").c_str(), &info) == 0 && S_ISREG(info.st_mode)) look.protection = IdentityOf(info);
    return look;
}

std::shared_ptr<const StoredContainer> FindReadContainer(bool machine, const std::string& uniqueName,
                                                         const ContainerLook& now)
{
    Snapshots& snapshots = TheSnapshots();
    std::lock_guard lock(snapshots.mutex);
    const auto found = std::ranges::find_if(
        snapshots.kept, [&](const Kept& kept) { return kept.machine == machine && kept.uniqueName == uniqueName; });
    // An outdated entry is not returned but stays in the list until it is replaced, forgotten or
    // pushed out.
    if (found == snapshots.kept.end() || !(found->look == now)) return nullptr;
    return found->container;
}

void KeepReadContainer(bool machine, const std::string& uniqueName, const ContainerLook& before,
                       const FileIdentity& read, const StoredContainer& container)
{
    // Comes before the lock below, since it takes the same non-recursive mutex. It also keeps one
    // entry per container and drops the old one even if the new one is not kept.
    ForgetReadContainer(machine, uniqueName);
    // If the file was replaced between the look and the read, the look would vouch for contents it
    // never saw.
    if (!(before.container == read)) return;
    // Copied before the lock is taken, to hold the mutex briefly.
    auto copy = std::make_shared<const StoredContainer>(container);
    Snapshots& snapshots = TheSnapshots();
    std::lock_guard lock(snapshots.mutex);
    // At 16 entries the one kept longest ago goes. Lookups do not reorder the list, so frequent
    // use does not protect an entry.
    if (snapshots.kept.size() >= kCapacity) snapshots.kept.erase(snapshots.kept.begin());
    snapshots.kept.push_back(Kept{machine, uniqueName, before, std::move(copy)});
}

void ForgetReadContainer(bool machine, const std::string& uniqueName)
{
    std::shared_ptr<const StoredContainer> dropped; // freed after the lock
    Snapshots& snapshots = TheSnapshots();
    std::lock_guard lock(snapshots.mutex);
    const auto found = std::ranges::find_if(
        snapshots.kept, [&](const Kept& kept) { return kept.machine == machine && kept.uniqueName == uniqueName; });
    if (found == snapshots.kept.end()) return;
    dropped = std::move(found->container);
    snapshots.kept.erase(found);
}

} // namespace lz::crypt
