// The current user's personal store shows the certificates of the tokens present,
// linked to their token containers, beside the certificates kept on disk.
#pragma once

#include "platform/crypt/store/store_backend.h"

#include <memory>
#include <string_view>

namespace lz::crypt::token {

// The store's backend, with the tokens' certificates behind its own when it is the
// current user's "My" store; any other store comes back as it was.
std::unique_ptr<StoreBackend> WithTokenCertificates(std::u16string_view storeName, DWORD location,
                                                    std::unique_ptr<StoreBackend> backend);

} // namespace lz::crypt::token
