// Where the system stores of each location are kept.
#include "platform/crypt/store/certificate_store.h"

#include "platform/base/bstr.h"
#include "platform/crypt/store/internal/sqlite_backend.h"
#include "platform/registry/registry.h"

namespace lz {

// Only the location bits of the argument are compared, so other flags combined with it change
// nothing. A location other than these two gives an empty string, which SystemStoreNames reads as
// having no stores and answers with an empty list.
std::string SystemStorePath(DWORD location)
{
    switch (location & CERT_SYSTEM_STORE_LOCATION_MASK) {
    case CERT_SYSTEM_STORE_CURRENT_USER: return UserDataRoot();
    case CERT_SYSTEM_STORE_LOCAL_MACHINE: return MachineDataRoot();
    default: return {};
    }
}

std::vector<std::u16string> SystemStoreNames(DWORD location)
{
    std::vector<std::u16string> names;
    const std::string folder = SystemStorePath(location);
    if (folder.empty()) return names;
    for (const std::string& name : crypt::StoredStoreNames(folder)) names.push_back(Utf8ToUtf16(name));
    return names;
}

} // namespace lz
