// The hooks by which a lower room of the floor reaches what a higher one does, set
// once when the library loads, so that no room includes one above it.
#include "platform/crypt/provider/token/system_trust.h"
#include "platform/crypt/provider/token/token_store_view.h"
#include "platform/crypt/store/system_store_view.h"

namespace {

// Each view passes on the stores it does not show more in.
std::unique_ptr<lz::crypt::StoreBackend> SystemStoreView(std::u16string_view name, DWORD location,
                                                         std::unique_ptr<lz::crypt::StoreBackend> backend)
{
    backend = lz::crypt::token::WithTokenCertificates(name, location, std::move(backend));
    return lz::crypt::token::WithSystemAnchors(name, location, std::move(backend));
}

[[maybe_unused]] const bool hooksSet = [] {
    lz::crypt::SetSystemStoreView(SystemStoreView);
    lz::crypt::SetSystemDistrust(lz::crypt::token::DistrustedBySystem);
    return true;
}();

} // namespace
