// The process's opened private keys, looked up by where they came from.
#include "platform/crypt/provider/internal/opened_key_cache.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace lz::crypt {

namespace {

// Key pairs are told apart by user or machine, container file name and key spec. Container and
// protection stay out, so an entry differing only there is still found and can be dropped as
// stale.
bool SameSlot(const OpenedKeySource& a, const OpenedKeySource& b)
{
    return a.machine == b.machine && a.keySpec == b.keySpec && a.uniqueName == b.uniqueName;
}

bool SameSource(const OpenedKeySource& a, const OpenedKeySource& b)
{
    return SameSlot(a, b) && a.container == b.container && a.protection == b.protection;
}

} // namespace

// A hit also needs equal container, protection and sealed bytes; an entry that matches by slot
// alone is stale and dropped. The caller gets its own reference, so a later drop leaves its key
// usable.
std::shared_ptr<EVP_PKEY> OpenedKeyCache::Find(const OpenedKeySource& source, std::span<const BYTE> sealed,
                                               Clock::time_point now)
{
    Entries dropped; // freed after the lock
    std::lock_guard lock(mutex_);
    DropIdle(now, dropped);
    const auto found = SlotOf(source);
    if (found == entries_.end()) return nullptr;
    if (!SameSource(found->source, source) || !std::ranges::equal(found->sealed, sealed)) {
        Drop(found, dropped);
        return nullptr;
    }
    found->lastUse = now;
    // Moving the hit to the front keeps the list in order of last use, which DropIdle and the
    // capacity loop in Keep rely on.
    entries_.splice(entries_.begin(), entries_, found);
    EVP_PKEY* key = found->key.get();
    if (EVP_PKEY_up_ref(key) != 1) return nullptr;
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The cache takes its own reference and the caller keeps theirs. A null key changes nothing.
void OpenedKeyCache::Keep(const OpenedKeySource& source, std::span<const BYTE> sealed, EVP_PKEY* key,
                          Clock::time_point now)
{
    if (!key || EVP_PKEY_up_ref(key) != 1) return;
    // Built before the lock is taken; the splice at the end only relinks the node and allocates
    // nothing.
    Entries fresh;
    fresh.push_back(Entry{source, std::vector<BYTE>(sealed.begin(), sealed.end()), EvpPkeyPtr(key), now});
    Entries dropped;
    std::lock_guard lock(mutex_);
    DropIdle(now, dropped);
    if (const auto found = SlotOf(source); found != entries_.end()) Drop(found, dropped);
    // Room is made before the insert, from the least recently used end.
    while (entries_.size() >= kCapacity)
        Drop(std::prev(entries_.end()), dropped);
    entries_.splice(entries_.begin(), fresh);
}

// Drops the entries of every key spec in the container.
void OpenedKeyCache::Forget(bool machine, const std::string& uniqueName)
{
    Entries dropped;
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        // Taken before Drop, which moves the node into another list where its iterator would walk
        // on.
        const auto next = std::next(entry);
        if (entry->source.machine == machine && entry->source.uniqueName == uniqueName) Drop(entry, dropped);
        entry = next;
    }
}

void OpenedKeyCache::Forget(bool machine, const std::string& uniqueName, DWORD keySpec)
{
    Entries dropped;
    std::lock_guard lock(mutex_);
    OpenedKeySource slot;
    slot.machine = machine;
    slot.uniqueName = uniqueName;
    slot.keySpec = keySpec;
    if (const auto found = SlotOf(slot); found != entries_.end()) Drop(found, dropped);
}

std::size_t OpenedKeyCache::Size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// The caller holds the mutex. An entry idle for exactly kIdle goes too.
void OpenedKeyCache::DropIdle(Clock::time_point now, Entries& dropped)
{
    // The least recently used are at the back; the first one still fresh ends the walk.
    while (!entries_.empty() && now - entries_.back().lastUse >= kIdle)
        Drop(std::prev(entries_.end()), dropped);
}

OpenedKeyCache::Entries::iterator OpenedKeyCache::SlotOf(const OpenedKeySource& source)
{
    return std::ranges::find_if(entries_, [&](const Entry& entry) { return SameSlot(entry.source, source); });
}

// Relinks the node without freeing the key. Callers declare dropped before their lock guard, so
// the key is released after the mutex.
void OpenedKeyCache::Drop(Entries::iterator entry, Entries& dropped)
{
    dropped.splice(dropped.begin(), entries_, entry);
}

OpenedKeyCache& OpenedKeys()
{
    // OpenSSL's own clean-up is registered first, so it runs after this cache is gone.
    static OpenedKeyCache& cache = []() -> OpenedKeyCache& {
        OPENSSL_init_crypto(0, nullptr);
        static OpenedKeyCache instance;
        return instance;
    }();
    return cache;
}

} // namespace lz::crypt
