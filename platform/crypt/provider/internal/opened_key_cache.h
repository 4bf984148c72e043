// The private keys this process opened from container files, shared by every
// provider handle: a new handle on an unchanged container signs with the key object
// an earlier handle already prepared.
//
// Why: OpenSSL sets up an RSA key object's blinding and Montgomery values on its
// first signature, and that costs about as much again as the signature. A handle
// that opened its own key object paid it on every acquire-sign-release.
// The price is that up to kCapacity opened private keys stay in this process's
// memory (never written, never logged) for at most kIdle after their last use, or
// until the container is deleted, its key replaced, or the process ends; OpenSSL's
// key free clears their numbers.
//
// An entry is served only for the same container file (device, inode, size, times),
// the same protection file, and the exact sealed bytes it was opened from, so a key
// changed, replaced or deleted by anyone is opened afresh (or fails) as without it.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/provider/internal/key_container_folder.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

// Where a sealed key came from: the container (its folder and unique name), the
// slot, the container file and the protection file as read.
struct OpenedKeySource {
    bool machine = false;
    std::string uniqueName;
    DWORD keySpec = 0;
    FileIdentity container;
    FileIdentity protection;
};

class OpenedKeyCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 16;
    static constexpr Clock::duration kIdle = std::chrono::seconds(60);

    OpenedKeyCache() = default;
    OpenedKeyCache(const OpenedKeyCache&) = delete;
    OpenedKeyCache& operator=(const OpenedKeyCache&) = delete;

    // The key opened from these sealed bytes of this source, with a reference of its
    // own; null when none is kept. An entry of the slot with another source or other
    // bytes is dropped.
    std::shared_ptr<EVP_PKEY> Find(const OpenedKeySource& source, std::span<const BYTE> sealed,
                                   Clock::time_point now = Clock::now());
    // Keeps a reference to the key, in the place of whatever the slot held; the least
    // recently used entry goes when the cache is full.
    void Keep(const OpenedKeySource& source, std::span<const BYTE> sealed, EVP_PKEY* key,
              Clock::time_point now = Clock::now());
    // Drops the container's entries (every slot), or one slot's.
    void Forget(bool machine, const std::string& uniqueName);
    void Forget(bool machine, const std::string& uniqueName, DWORD keySpec);
    std::size_t Size() const;

private:
    struct Entry {
        OpenedKeySource source;
        std::vector<BYTE> sealed;
        EvpPkeyPtr key;
        Clock::time_point lastUse;
    };
    using Entries = std::list<Entry>; // most recently used first

    void DropIdle(Clock::time_point now, Entries& dropped);
    Entries::iterator SlotOf(const OpenedKeySource& source);
    // Moves an entry to dropped, freed once the lock is let go.
    void Drop(Entries::iterator entry, Entries& dropped);

    mutable std::mutex mutex_;
    Entries entries_;
};

// The process's cache, emptied at exit.
OpenedKeyCache& OpenedKeys();

} // namespace lz::crypt
