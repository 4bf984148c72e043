// The hooks by which a lower room of the floor reaches what a higher one does, set
// once when the library loads, so that no room includes one above it.
#include "platform/crypt/provider/token/token_store_view.h"
#include "platform/crypt/store/system_store_view.h"

namespace {

[[maybe_unused]] const bool hooksSet = [] {
    lz::crypt::SetSystemStoreView(lz::crypt::token::WithTokenCertificates);
    return true;
}();

} // namespace
