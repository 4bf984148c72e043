// Acquiring and releasing provider contexts, and what a context tells about itself.
#include "platform/crypt/provider/provider.h"

#include "platform/crypt/provider/key_container.h"

#include "platform/base/bstr.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/provider/internal/container_snapshots.h"
#include "platform/crypt/provider/internal/opened_key_cache.h"
#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/codepage/codepage.h"
#include "platform/crypt/provider/token/token_provider.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

using namespace lz::crypt;

namespace lz::crypt {

// Turns requests for a key container into sessions behind handles, and answers questions about
// those sessions. Both CryptAcquireContext forms convert their names to UTF-16 and meet in
// Acquire, which checks the flags, finds the provider and then takes the path for a verify
// context, a token or a key folder. A session enters this process-wide table only when all of that
// has succeeded; later calls find it by handle. Container enumeration keeps its position in the
// session, under the session's mutex.
HandleTable<ProviderSession>& Providers()
{
    static HandleTable<ProviderSession> table;
    return table;
}

std::string NarrowAnsi(const std::u16string& text) { return Utf16ToAnsi(text); }

// Null and empty both come out empty, so a caller that must tell them apart tests the original
// pointer, as CryptAcquireContextA does.
std::u16string WidenAnsi(const char* text) { return text ? AnsiToUtf16(text) : std::u16string(); }

} // namespace lz::crypt

namespace {

constexpr DWORD kAcquireFlags =
    CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
constexpr DWORD kProviderVersion = 0x200;

// The default container is named after the user, as the platform names it.
std::u16string DefaultContainerName()
{
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        return lz::Utf8ToUtf16(entry->pw_name);
    // Reached only when the account database has no usable name for the effective user; the fixed
    // name serves a process without USER as well.
    if (const char* user = std::getenv("USER"); user && *user) return lz::Utf8ToUtf16(user);
    return u"default";
}

// *provider stays 0 on every failure and after a deletion. The session is filled in as a local
// object and added last, so no failure path has a handle to take back.
BOOL Acquire(HCRYPTPROV* provider, const std::u16string* container, const std::u16string& providerName,
             DWORD providerType, DWORD flags)
{
    if (!provider) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *provider = 0;
    if (flags & ~kAcquireFlags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
    const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    const bool create = (flags & CRYPT_NEWKEYSET) != 0;
    const bool remove = (flags & CRYPT_DELETEKEYSET) != 0;
    // CRYPT_VERIFYCONTEXT is four bits that count only together: 0x80000000 alone passes the mask
    // above but is refused here.
    if ((flags & CRYPT_VERIFYCONTEXT) && !verify) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
    // The three modes exclude each other: CRYPT_NEWKEYSET with CRYPT_DELETEKEYSET adds up to 2 and
    // fails, while 0 means opening an existing container. CRYPT_MACHINE_KEYSET and CRYPT_SILENT
    // only modify a mode and are not counted.
    if (int(verify) + int(create) + int(remove) > 1) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
    // A verify context has no container to name.
    if (verify && container && !container->empty()) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);

    DWORD error = 0;
    const lz::ProviderEntry* entry = FindProvider(providerName, providerType, error);
    if (!entry) return Failed<BOOL>(error, FALSE);

    auto session = std::make_shared<ProviderSession>();
    session->provider = *entry;
    session->verifyContext = verify;
    session->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    // A verify context takes neither this branch nor the next, whatever its provider, and so
    // touches no container.
    if (!verify && token::IsTokenProvider(*entry)) {
        // Keys on tokens belong to whoever holds the token, not to the machine.
        if (session->machine) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        // Unlike the folder branch, this one fills in no default: an empty name goes to the token
        // code as it is.
        session->containerName = container ? *container : std::u16string();
        if (remove) {
            if (!token::DeleteTokenContainer(session->containerName, error)) return Failed<BOOL>(error, FALSE);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        session->token = token::AcquireTokenContainer(session->containerName, flags, error);
        if (!session->token) return Failed<BOOL>(error, FALSE);
    } else if (!verify) {
        session->containerName = container && !container->empty() ? *container : DefaultContainerName();
        if (HasUnpairedSurrogate(session->containerName)) return Failed<BOOL>(NTE_BAD_KEYSET_PARAM, FALSE);
        // The folder and both caches know the container by this derived name; the readable one
        // goes into the file of a new container.
        session->uniqueName = ContainerUniqueName(session->containerName);
        if (session->uniqueName.empty()) return Failed<BOOL>(NTE_FAIL, FALSE);

        // An unchanged container read before is there still; anything else is read.
        std::optional<ContainerLook> look;
        // Only a plain open may take the shortcut, which skips the folder and its lock; creating
        // and deleting have to reach the folder itself.
        if (!create && !remove) look = LookAtContainer(session->machine, session->uniqueName);
        if (look && FindReadContainer(session->machine, session->uniqueName, *look)) {
            *provider = Providers().Add(std::move(session));
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        std::optional<KeyContainerFolder> folder = KeyContainerFolder::Open(session->machine, create, error);
        if (!folder) return Failed<BOOL>(error, FALSE);
        // The second argument is true for the two modes that change the folder. The lock is
        // declared after folder, so it is let go before the folder closes, and it covers the cache
        // updates below too.
        KeyContainerFolder::Lock lock(*folder, create || remove);
        if (create) {
            StoredContainer fresh;
            fresh.name = lz::Utf16ToUtf8(session->containerName);
            // The protection key exists before any key pair needs it.
            if (!folder->Protection(error) || !folder->Create(session->uniqueName, fresh, error))
                return Failed<BOOL>(error, FALSE);
        } else if (remove) {
            if (!folder->Remove(session->uniqueName, error)) return Failed<BOOL>(error, FALSE);
            // Both caches are cleared only once the removal has succeeded, and still under the
            // lock. An entry left behind could be taken for a later container of the same name.
            OpenedKeys().Forget(session->machine, session->uniqueName);
            ForgetReadContainer(session->machine, session->uniqueName);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        } else {
            FileIdentity read;
            // Loading proves that the container exists and can be read; its contents are not put
            // into the session.
            std::optional<StoredContainer> stored = folder->Load(session->uniqueName, error, &read);
            if (!stored) return Failed<BOOL>(error, FALSE);
            // The look was taken before the load, so it is passed on together with the identity of
            // the file actually read.
            if (look) KeepReadContainer(session->machine, session->uniqueName, *look, read, *stored);
        }
    }
    *provider = Providers().Add(std::move(session));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL HandOutText(const std::u16string& text, BYTE* data, DWORD* size)
{
    const std::string narrow = NarrowAnsi(text);
    // The size is counted after conversion, in bytes with the terminator: a name of four ASCII
    // letters takes 5.
    return HandOut(narrow.c_str(), narrow.size() + 1, data, size);
}

BOOL EnumerateContainers(ProviderSession& session, BYTE* data, DWORD* size, DWORD flags)
{
    // References to one handle share one session, so threads may meet here; the guard covers the
    // list, the position and the loaded mark.
    std::lock_guard guard(session.mutex);
    // The names are listed once and then served from that copy, so containers added or removed
    // meanwhile show up only after CRYPT_FIRST. Passing CRYPT_FIRST on both the size call and the
    // data call is harmless, as the size call has not moved on.
    if ((flags & CRYPT_FIRST) || !session.enumerationLoaded) {
        session.enumeration.clear();
        session.enumerationNext = 0;
        session.enumerationLoaded = true;
        if (token::IsTokenProvider(session.provider)) {
            session.enumeration = token::TokenContainerNames();
        } else {
            for (const lz::KeyContainerSummary& summary : lz::KeyContainerSummaries(session.machine))
                session.enumeration.push_back(NarrowAnsi(summary.name));
        }
    }
    if (session.enumerationNext >= session.enumeration.size()) return Failed<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
    const std::string& name = session.enumeration[session.enumerationNext];
    // A failed hand-out returns before the position moves, so the same name is offered again.
    if (!HandOut(name.c_str(), name.size() + 1, data, size)) return FALSE;
    // Only a call that receives the name moves on.
    if (data) ++session.enumerationNext;
    return TRUE;
}

} // namespace

extern "C" {

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                          DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::u16string containerText = container ? std::u16string(container) : std::u16string();
        return Acquire(provider, container ? &containerText : nullptr,
                       providerName ? std::u16string(providerName) : std::u16string(), providerType, flags);
    });
}

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::u16string containerText = WidenAnsi(container);
        return Acquire(provider, container ? &containerText : nullptr, WidenAnsi(providerName), providerType, flags);
    });
}

BOOL CryptContextAddRef(HCRYPTPROV provider, DWORD* reserved, DWORD flags)
{
    if (reserved || flags) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Each reference added here needs a CryptReleaseContext of its own.
    if (!Providers().AddReference(provider)) return Failed<BOOL>(NTE_BAD_UID, FALSE);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // The release comes before the flags check, so NTE_BAD_FLAGS means the reference is
        // already gone; repeating the call would give up another one.
        if (!Providers().Release(provider)) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE); // released all the same
        return TRUE;
    });
}

BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // The shared pointer keeps the session alive through this call even if another thread
        // releases the handle meanwhile.
        const std::shared_ptr<ProviderSession> session = Providers().Find(provider);
        if (!session) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        if (!dataSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        switch (param) {
        case PP_NAME:
            return HandOutText(session->provider.name, data, dataSize);
        case PP_CONTAINER:
        case PP_UNIQUE_CONTAINER:
            // A verify context has no container, so neither name exists to hand out.
            if (session->verifyContext) return Failed<BOOL>(NTE_BAD_KEYSET, FALSE);
            if (param == PP_CONTAINER) return HandOutText(session->containerName, data, dataSize);
            return HandOut(session->uniqueName.c_str(), session->uniqueName.size() + 1, data, dataSize);
        case PP_PROVTYPE:
            return HandOutNumber(session->provider.type, data, dataSize);
        case PP_IMPTYPE:
            // Decided by the token the session holds, which Acquire sets in its token branch.
            return HandOutNumber(session->token ? CRYPT_IMPL_HARDWARE : CRYPT_IMPL_SOFTWARE, data, dataSize);
        case PP_VERSION:
            return HandOutNumber(kProviderVersion, data, dataSize);
        case PP_KEYSET_TYPE:
            return HandOutNumber(session->machine ? CRYPT_MACHINE_KEYSET : 0, data, dataSize);
        case PP_ENUMCONTAINERS:
            // The flags matter for this parameter alone; the others ignore them.
            return EnumerateContainers(*session, data, dataSize, flags);
        default:
            return Failed<BOOL>(NTE_BAD_TYPE, FALSE);
        }
    });
}

} // extern "C"
