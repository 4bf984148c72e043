#include "src/crypto/signature_verification.h"

#include "platform/crypt/message/message_signing.h"

#include <vector>

namespace lz {
namespace {

// A message is outside input: it may name any number of issuers, and each copy is a
// write to the user's store. Real chains are a handful deep.
constexpr std::size_t kMostIssuersCopied = 32;

} // namespace

PCCERT_CONTEXT FindSignerCertificate(void*, DWORD encodingType, PCERT_INFO signerId, HCERTSTORE messageStore)
{
    CertContextPtr signer(
        CertFindCertificateInStore(messageStore, encodingType, 0, CERT_FIND_SUBJECT_CERT, signerId, nullptr));
    if (!signer) return nullptr;

    // Opened only when there is an issuer to copy. The verification does not depend
    // on the copies; a store that cannot be opened or written only leaves them out.
    CertStorePtr intermediates;
    bool opened = false;
    std::vector<Sha1Digest> met{CertificateSha1(signer.get())};
    CertContextPtr current = DuplicateContext(signer.get());
    while (met.size() <= kMostIssuersCopied) {
        // No signature or time check.
        DWORD flags = 0;
        CertContextPtr issuer(CertGetIssuerCertificateFromStore(messageStore, current.get(), nullptr, &flags));
        if (!issuer) break;
        const Sha1Digest& thumbprint = CertificateSha1(issuer.get());
        for (const Sha1Digest& known : met)
            if (known == thumbprint) return signer.release();
        met.push_back(thumbprint);
        if (!opened) {
            intermediates.reset(CertOpenSystemStoreW(0, u"CA"));
            opened = true;
        }
        if (intermediates)
            static_cast<void>(
                CertAddCertificateContextToStore(intermediates.get(), issuer.get(), CERT_STORE_ADD_USE_EXISTING, nullptr));
        current = std::move(issuer);
    }
    return signer.release();
}

DWORD VerifyDetachedSignature(std::span<const BYTE> content, std::span<const BYTE> signature, CertContextPtr& signer)
{
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pfnGetSignerCertificate = FindSignerCertificate;
    const BYTE* parts[] = {content.data()};
    const DWORD sizes[] = {static_cast<DWORD>(content.size())};
    PCCERT_CONTEXT found = nullptr;
    if (!CryptVerifyDetachedMessageSignature(&para, 0, signature.data(), static_cast<DWORD>(signature.size()), 1,
                                             parts, sizes, &found))
        return GetLastError();
    signer.reset(found);
    return 0;
}

} // namespace lz
