// Signing a message with OpenSSL's PKCS#7 code while the private key stays in its
// provider: the structure is built around the certificate's public key, and the
// provider signs the content's hash into it.
#include "platform/crypt/message/message_signing.h"

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/internal/signing_digests.h"
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <openssl/err.h>

using namespace lz::crypt;

namespace {

// The content of an attached message is lent to its OCTET STRING, not copied, and
// taken back before the structure goes.
class LentContent {
public:
    LentContent() = default;
    LentContent(const LentContent&) = delete;
    LentContent& operator=(const LentContent&) = delete;
    ~LentContent()
    {
        // ASN1_STRING_set0 would free the lent bytes.
        if (string_) {
            string_->data = nullptr;
            string_->length = 0;
        }
    }
    void Lend(ASN1_OCTET_STRING* string, const BYTE* bytes, DWORD size)
    {
        string_ = string;
        ASN1_STRING_set0(string_, const_cast<BYTE*>(bytes), static_cast<int>(size));
    }

private:
    ASN1_OCTET_STRING* string_ = nullptr;
};

bool SupportedParameters(const CRYPT_SIGN_MESSAGE_PARA* para, DWORD partCount, const BYTE* const* parts,
                         const DWORD* sizes, BOOL detached)
{
    if (!para || para->cbSize != sizeof(CRYPT_SIGN_MESSAGE_PARA)) return false;
    if (!(para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) || !para->pSigningCert || !para->HashAlgorithm.pszObjId)
        return false;
    if (para->cMsgCrl || para->cAuthAttr || para->cUnauthAttr || para->dwFlags) return false;
    if (para->dwInnerContentType != 0 && para->dwInnerContentType != CMSG_DATA) return false;
    if (para->cMsgCert && !para->rgpMsgCert) return false;
    for (DWORD i = 0; i < para->cMsgCert; ++i)
        if (!para->rgpMsgCert[i]) return false;
    // An attached message holds its content in one piece.
    if (!detached && partCount != 1) return false;
    if (partCount && (!parts || !sizes)) return false;
    for (DWORD i = 0; i < partCount; ++i)
        if (sizes[i] && !parts[i]) return false;
    return true;
}

// The message with its certificates, its signer and a signature of signatureSize
// zero bytes, ready to take the real one; an attached message's content slot is
// left empty for the caller to lend the content to.
Pkcs7Ptr BuildMessage(const CRYPT_SIGN_MESSAGE_PARA& para, const EVP_MD* digest, BOOL detached, DWORD signatureSize,
                      PKCS7_SIGNER_INFO*& signer)
{
    X509* signingCertificate = lz::CertificateX509(para.pSigningCert);
    EVP_PKEY* publicKey = X509_get0_pubkey(signingCertificate);
    if (!publicKey) return Failed<Pkcs7Ptr>(NTE_BAD_PUBLIC_KEY, nullptr);

    Pkcs7Ptr message(PKCS7_new());
    if (!message || !PKCS7_set_type(message.get(), NID_pkcs7_signed))
        return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    // Only the algorithms are taken from the public key; no signature is made here.
    Pkcs7SignerInfoPtr info(PKCS7_SIGNER_INFO_new());
    if (!info || PKCS7_SIGNER_INFO_set(info.get(), signingCertificate, publicKey, digest) != 1)
        return Failed<Pkcs7Ptr>(NTE_BAD_PUBLIC_KEY, nullptr);
    if (!PKCS7_add_signer(message.get(), info.get())) return Failed<Pkcs7Ptr>(CRYPT_E_MSG_ERROR, nullptr);
    signer = info.release();
    for (DWORD i = 0; i < para.cMsgCert; ++i)
        if (!PKCS7_add_certificate(message.get(), lz::CertificateX509(para.rgpMsgCert[i])))
            return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    if (!PKCS7_content_new(message.get(), NID_pkcs7_data))
        return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    if (detached && !PKCS7_set_detached(message.get(), 1)) return Failed<Pkcs7Ptr>(CRYPT_E_MSG_ERROR, nullptr);

    const std::vector<BYTE> placeholder(signatureSize, 0);
    if (!ASN1_STRING_set(signer->enc_digest, placeholder.data(), static_cast<int>(signatureSize)))
        return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    return message;
}

BOOL SignMessage(const CRYPT_SIGN_MESSAGE_PARA& para, BOOL detached, DWORD partCount, const BYTE* const* parts,
                 const DWORD* sizes, BYTE* signedBlob, DWORD* signedBlobSize)
{
    const SigningDigest* digest = SigningDigestByOid(para.HashAlgorithm.pszObjId);
    if (!digest) return Failed<BOOL>(CRYPT_E_UNKNOWN_ALGO, FALSE);

    // A key that is not the certificate's would make a signature nobody can check.
    HCRYPTPROV acquired = 0;
    DWORD keySpec = 0;
    if (!CryptAcquireCertificatePrivateKey(para.pSigningCert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &acquired,
                                           &keySpec, nullptr))
        return FALSE;
    lz::ProviderPtr provider(acquired);
    lz::HashPtr hash;
    if (!CryptCreateHash(provider.get(), digest->algId, 0, 0, hash.put())) return FALSE;
    // The size of the signature, without using the private key.
    DWORD signatureSize = 0;
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, nullptr, &signatureSize)) return FALSE;

    PKCS7_SIGNER_INFO* signer = nullptr;
    Pkcs7Ptr message = BuildMessage(para, digest->Md(), detached, signatureSize, signer);
    if (!message || !signer) return FALSE;
    // Given back before the message goes.
    LentContent lent;
    if (!detached) lent.Lend(message->d.sign->contents->d.data, parts[0], sizes[0]);
    const int size = i2d_PKCS7(message.get(), nullptr);
    if (size <= 0) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    if (!signedBlob) {
        *signedBlobSize = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*signedBlobSize < static_cast<DWORD>(size)) {
        *signedBlobSize = static_cast<DWORD>(size);
        return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
    }

    for (DWORD i = 0; i < partCount; ++i)
        if (!CryptHashData(hash.get(), parts[i], sizes[i], 0)) return FALSE;
    std::vector<BYTE> signature(signatureSize);
    DWORD written = signatureSize;
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &written)) return FALSE;
    signature.resize(written);
    // The provider gives the value least significant byte first.
    std::reverse(signature.begin(), signature.end());
    if (!ASN1_STRING_set(signer->enc_digest, signature.data(), static_cast<int>(written)))
        return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);

    const int finalSize = i2d_PKCS7(message.get(), nullptr);
    if (finalSize <= 0 || finalSize > size) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    unsigned char* out = signedBlob;
    if (i2d_PKCS7(message.get(), &out) != finalSize) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    *signedBlobSize = static_cast<DWORD>(finalSize);
    return TRUE;
}

} // namespace

extern "C" {

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA signPara, BOOL detachedSignature, DWORD toBeSignedCount,
                      const BYTE* const* toBeSigned, const DWORD* toBeSignedSizes, BYTE* signedBlob,
                      DWORD* signedBlobSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!signedBlobSize ||
            !SupportedParameters(signPara, toBeSignedCount, toBeSigned, toBeSignedSizes, detachedSignature))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (!detachedSignature && toBeSignedSizes[0] > static_cast<DWORD>(std::numeric_limits<int>::max()))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        ERR_clear_error();
        const BOOL signedOk = SignMessage(*signPara, detachedSignature, toBeSignedCount, toBeSigned, toBeSignedSizes,
                                          signedBlob, signedBlobSize);
        ERR_clear_error();
        if (signedOk) SetLastError(ERROR_SUCCESS);
        return signedOk;
    });
}

} // extern "C"
