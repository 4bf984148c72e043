// The certificate parser with what every reader of a certificate asks of it: both
// names as text, the key usage and the hash.
#include "platform/crypt/crypt.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void NameText(const CERT_NAME_BLOB& name)
{
    for (DWORD type : {CERT_X500_NAME_STR, CERT_SIMPLE_NAME_STR}) {
        const DWORD length = CertNameToStrW(kEncoding, &name, type, nullptr, 0);
        std::u16string text(length, u'\0');
        if (length > 0) CertNameToStrW(kEncoding, &name, type, text.data(), length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PCCERT_CONTEXT context = CertCreateCertificateContext(kEncoding, data, static_cast<DWORD>(size));
    if (!context) return 0;
    NameText(context->pCertInfo->Subject);
    NameText(context->pCertInfo->Issuer);
    BYTE usage[2] = {};
    CertGetIntendedKeyUsage(kEncoding, context->pCertInfo, usage, sizeof usage);
    CertGetIntendedKeyUsage(kEncoding, context->pCertInfo, usage, 1);
    (void)lz::CertificateSha1(context);
    CertFreeCertificateContext(context);
    return 0;
}
