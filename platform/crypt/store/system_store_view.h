// What a room above the stores shows inside a system store beside what its database
// holds (the tokens' certificates in the personal store). The rooms' hooks set it
// when the library loads; with none set, a system store is its database alone.
#pragma once

#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/store/store_backend.h"

#include <memory>
#include <string_view>

namespace lz::crypt {

// The backend to use for the system store name at location, given the database's.
using SystemStoreView = std::unique_ptr<StoreBackend> (*)(std::u16string_view name, DWORD location,
                                                          std::unique_ptr<StoreBackend> backend);
void SetSystemStoreView(SystemStoreView view);

// Whether the system's trust configuration distrusts the certificate of that SHA-1.
// No engine trusts such a certificate, whoever put it into a root store. With none
// set, nothing is distrusted.
using SystemDistrust = bool (*)(const Sha1Digest& sha1);
void SetSystemDistrust(SystemDistrust distrust);
bool SystemDistrusts(const Sha1Digest& sha1);

} // namespace lz::crypt
