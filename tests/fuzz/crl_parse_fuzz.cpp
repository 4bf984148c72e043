// Revocation lists from outside (stores, files, distribution points): parsing and
// reading every field of the result must neither crash nor leak.
#include "platform/crypt/crypt.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const lz::CrlContextPtr crl(
        CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data, static_cast<DWORD>(size)));
    if (!crl) return 0;
    const CRL_INFO& info = *crl->pCrlInfo;
    volatile std::uint64_t sum = info.dwVersion + info.Issuer.cbData + info.ThisUpdate.dwLowDateTime;
    for (DWORD i = 0; i < info.cCRLEntry; ++i) sum = sum + info.rgCRLEntry[i].SerialNumber.cbData;
    for (DWORD i = 0; i < info.cExtension; ++i) sum = sum + info.rgExtension[i].Value.cbData;
    (void)lz::NameToString(info.Issuer);
    // Into a store and out again, as lzcert add and the chain engine take it.
    const lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (CertAddCRLContextToStore(store.get(), crl.get(), CERT_STORE_ADD_NEWER, nullptr))
        CertFreeCRLContext(CertEnumCRLsInStore(store.get(), nullptr));
    return 0;
}
