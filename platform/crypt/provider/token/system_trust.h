// The system's trust anchors in the local machine's root store, and the system's
// distrust, which no chain engine overrides.
#pragma once

#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/store/store_backend.h"

#include <memory>
#include <string_view>

namespace lz::crypt::token {

// The machine's "Root" store with the system's anchors behind what its database
// holds, read now: p11-kit's trust modules, else the ca-certificates bundle, or
// the bundle that the machine's registry names. Any other store, or a machine
// whose registry turns the view off, comes back as it was.
std::unique_ptr<StoreBackend> WithSystemAnchors(std::u16string_view storeName, DWORD location,
                                                std::unique_ptr<StoreBackend> backend);

// Whether the system's trust configuration (p11-kit's blocklist) distrusts the
// certificate; read at the first call and again with every view.
bool DistrustedBySystem(const Sha1Digest& sha1);

} // namespace lz::crypt::token
