// Owning handles of certificate contexts and stores.
#pragma once

#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/store/certificate_store.h"

#include "platform/base/unique_handle.h"

namespace lz {
namespace detail {
inline BOOL CloseStore(HCERTSTORE store) { return CertCloseStore(store, 0); }
} // namespace detail
// One reference each. Functions that consume a reference (enumeration, find,
// deletion) take it with release().
using CertContextPtr = UniqueHandle<HandleTraits<PCCERT_CONTEXT, CertFreeCertificateContext>>;
using CertStorePtr = UniqueHandle<HandleTraits<HCERTSTORE, detail::CloseStore>>;

inline CertContextPtr DuplicateContext(PCCERT_CONTEXT context)
{
    return CertContextPtr(CertDuplicateCertificateContext(context));
}
} // namespace lz

#include "platform/crypt/store/crl.h"

namespace lz {
using CrlContextPtr = UniqueHandle<HandleTraits<PCCRL_CONTEXT, CertFreeCRLContext>>;
} // namespace lz
