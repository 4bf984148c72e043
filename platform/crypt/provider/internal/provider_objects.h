// The objects behind provider, key and hash handles, and the tables that turn
// handles back into them.
#pragma once

#include "platform/crypt/provider/internal/key_container_folder.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/provider.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lz::crypt {

namespace token {
struct TokenContainer;
}

// A key pair as the handles use it, opened.
struct KeyPair {
    DWORD keySpec = 0;
    DWORD bits = 0;
    bool exportable = false;
    std::shared_ptr<EVP_PKEY> key;
    std::vector<BYTE> certificate;
};

std::shared_ptr<EVP_PKEY> SharedKey(EvpPkeyPtr key);

// A container's private key as this session opened it, with the sealed bytes it
// came from: while the file holds the same bytes, the key need not be opened again.
struct OpenedKey {
    std::vector<BYTE> sealed;
    std::shared_ptr<EVP_PKEY> key;
};

// One acquired context: which provider, which container, and for a verify context
// the key pairs it made (they live only here).
struct ProviderSession {
    ProviderEntry provider;
    bool verifyContext = false;
    bool machine = false;
    std::u16string containerName;
    std::string uniqueName;
    std::shared_ptr<token::TokenContainer> token; // a container of the token provider

    std::mutex mutex; // guards what follows
    std::map<DWORD, KeyPair> ephemeral;
    std::map<DWORD, OpenedKey> opened;    // by key spec; goes with the session
    std::vector<std::string> enumeration; // container names (narrow) of PP_ENUMCONTAINERS
    std::size_t enumerationNext = 0;
    bool enumerationLoaded = false;
};

struct KeyObject {
    std::shared_ptr<ProviderSession> session;
    KeyPair pair;
};

struct HashObject {
    std::shared_ptr<ProviderSession> session;
    ALG_ID algId = 0;
    const EVP_MD* digest = nullptr;
    std::mutex mutex; // guards what follows
    EvpMdContextPtr context;
    std::optional<std::vector<BYTE>> value; // set once the hash is finished
};

// Handles are the objects' addresses, accepted only while the object is listed.
// Every entry carries its count of references.
template <typename Object> class HandleTable {
public:
    std::uintptr_t Add(std::shared_ptr<Object> object)
    {
        const auto handle = reinterpret_cast<std::uintptr_t>(object.get());
        std::lock_guard lock(mutex_);
        entries_[handle] = Entry{std::move(object), 1};
        return handle;
    }
    std::shared_ptr<Object> Find(std::uintptr_t handle) const
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(handle);
        return found == entries_.end() ? nullptr : found->second.object;
    }
    bool AddReference(std::uintptr_t handle)
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(handle);
        if (found == entries_.end()) return false;
        ++found->second.references;
        return true;
    }
    // False when the handle is unknown. The object itself goes with its last user.
    bool Release(std::uintptr_t handle)
    {
        std::shared_ptr<Object> last;
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(handle);
        if (found == entries_.end()) return false;
        if (--found->second.references == 0) {
            last = std::move(found->second.object);
            entries_.erase(found);
        }
        return true;
    }

private:
    struct Entry {
        std::shared_ptr<Object> object;
        long references = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, Entry> entries_;
};

HandleTable<ProviderSession>& Providers();
HandleTable<KeyObject>& Keys();
HandleTable<HashObject>& Hashes();

// A named provider must exist with that type (NTE_KEYSET_NOT_DEF); an empty name
// means the type's default (NTE_PROV_TYPE_NOT_DEF when there is none).
const ProviderEntry* FindProvider(const std::u16string& name, DWORD type, DWORD& error);

// The key pair of the spec in the session's container (or its memory), opened.
// NTE_NO_KEY when there is none, NTE_BAD_KEYSET when the container has gone. The
// container's file is read every time; its private key is opened only when its
// sealed bytes differ from those the session opened last and the process keeps no
// key opened from them (OpenedKeys).
std::optional<KeyPair> LoadKeyPair(ProviderSession& session, DWORD keySpec, DWORD& error);
// Puts a key pair into the session's container (or its memory), replacing one of
// its spec.
[[nodiscard]] bool StoreKeyPair(ProviderSession& session, const KeyPair& pair, DWORD& error);

// The narrow text of a UTF-16 text in the ANSI code page, and back.
std::string NarrowAnsi(const std::u16string& text);
std::u16string WidenAnsi(const char* text);

} // namespace lz::crypt
