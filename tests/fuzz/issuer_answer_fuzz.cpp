// What a caIssuers address answers, from anyone on the network: any bytes give
// certificates or none, never a crash or a leak.
#include "platform/crypt/chain/internal/issuer_retrieval.h"

#include <cstdint>

#include <openssl/x509.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<lz::crypt::X509Ptr> found = lz::crypt::ParseIssuerAnswer({data, size});
    if (found.size() > lz::crypt::kMaxIssuersPerAnswer) __builtin_trap();
    for (const lz::crypt::X509Ptr& certificate : found) (void)X509_get_subject_name(certificate.get());
    return 0;
}
