// Checking a detached signature with OpenSSL's CMS code: PKCS#7 and CMS signed data,
// with or without authenticated attributes, signers by issuer and serial number or
// by subject key identifier.
#include "platform/crypt/message/message_signing.h"

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/asn1/asn1_errors.h"
#include "platform/crypt/asn1/asn1_values.h"
#include "platform/crypt/message/internal/signing_digests.h"
#include "platform/crypt/provider/provider_errors.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <openssl/cmserr.h>
#include <openssl/err.h>

using namespace lz::crypt;

namespace {

// The signer's identifier in the form a certificate's CERT_INFO has.
struct SignerId {
    // Holds the encoded issuer name; it stays empty when the signer is named by subject key
    // identifier.
    std::vector<BYTE> issuer;
    std::vector<BYTE> serial;
    // Its blobs point into the two vectors above, so those must stay alive and unchanged for as
    // long as info is used.
    CERT_INFO info{};
};

// Fills id from whichever of the two identifier forms the signer carries. False means the
// identifier is unusable, which Verify reports as CRYPT_E_ASN1_CORRUPT.
bool FillSignerId(CMS_SignerInfo* signer, SignerId& id)
{
    // The get0 call lends these three pointers; they belong to the signer and must not be freed
    // here.
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (!CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial)) return false;
    if (keyId) {
        const unsigned char* bytes = ASN1_STRING_get0_data(keyId);
        // A key identifier travels in the serial number field with an empty issuer, so a lookup
        // callback can tell the two forms apart by the issuer's size.
        id.serial.assign(bytes, bytes + ASN1_STRING_length(keyId));
        if (id.serial.empty()) return false;
    } else {
        if (!issuer || !serial) return false;
        id.issuer = Encoded<X509_NAME, i2d_X509_NAME>(issuer);
        // As a certificate keeps it.
        id.serial = SerialNumberBytes(serial);
        if (id.serial.empty()) return false;
    }
    // Even a name without parts encodes to two bytes, so empty bytes mean there is no encoding.
    // Letting them through would make an issuer and serial number look like a key identifier.
    if (!keyId && id.issuer.empty()) return false;
    id.info.Issuer = lz::AsBlob(id.issuer);
    id.info.SerialNumber = lz::AsBlob(id.serial);
    return true;
}

// A store of the message's certificates, as the lookup sees them: contexts of the
// message's own parse, not parsed again.
lz::CertStorePtr MessageStore(CMS_ContentInfo* message)
{
    lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return nullptr;
    // The stack holds its own references and frees them on return. A message without certificates
    // gives an empty store rather than a failure, since the caller's own lookup may find the
    // signer elsewhere.
    X509StackPtr certificates(CMS_get1_certs(message));
    const int count = certificates ? sk_X509_num(certificates.get()) : 0;
    for (int i = 0; i < count; ++i) {
        // A certificate the store cannot take is left out; the signer may still be there.
        const lz::CertContextPtr context(lz::CreateCertificateContextFromX509(sk_X509_value(certificates.get(), i)));
        if (context)
            static_cast<void>(
                CertAddCertificateContextToStore(store.get(), context.get(), CERT_STORE_ADD_ALWAYS, nullptr));
    }
    ERR_clear_error();
    return store;
}

// Searches just the certificates the message carries, so a message sent without its signer's
// certificate needs a callback from the caller.
PCCERT_CONTEXT DefaultSignerLookup(void*, DWORD encodingType, PCERT_INFO signerId, HCERTSTORE store)
{
    return CertFindCertificateInStore(store, encodingType, 0, CERT_FIND_SUBJECT_CERT, signerId, nullptr);
}

// The authenticated content type must be the message's own.
bool ContentTypeMatches(CMS_ContentInfo* message, CMS_SignerInfo* signer)
{
    const int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_contentType, -1);
    // Searching again from the first hit finds a second one: the attribute must occur exactly
    // once, and the next check requires exactly one value in it.
    if (at < 0 || CMS_signed_get_attr_by_NID(signer, NID_pkcs9_contentType, at) >= 0) return false;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, at);
    if (X509_ATTRIBUTE_count(attribute) != 1) return false;
    const auto* type =
        static_cast<const ASN1_OBJECT*>(X509_ATTRIBUTE_get0_data(attribute, 0, V_ASN1_OBJECT, nullptr));
    const ASN1_OBJECT* own = CMS_get0_eContentType(message);
    // type is null when the value is not an object identifier, which counts as a mismatch.
    return type && own && OBJ_cmp(type, own) == 0;
}

// Turns an OpenSSL error code into a platform error. Codes from other libraries and CMS reasons
// not listed here become NTE_BAD_SIGNATURE.
DWORD ReasonToError(unsigned long code, bool authenticated)
{
    if (ERR_GET_LIB(code) == ERR_LIB_CMS) {
        switch (ERR_GET_REASON(code)) {
        case CMS_R_NO_MSGSIGDIGEST:
            return CRYPT_E_AUTH_ATTR_MISSING;
        case CMS_R_UNKNOWN_DIGEST_ALGORITHM:
        case CMS_R_NO_MATCHING_DIGEST:
            return CRYPT_E_UNKNOWN_ALGO;
        case CMS_R_VERIFICATION_FAILURE:
            // With authenticated attributes the content step compares digests, so a failure means
            // changed content; without them the same reason comes from the signature check itself.
            return authenticated ? CRYPT_E_HASH_VALUE : NTE_BAD_SIGNATURE;
        default:
            break;
        }
    }
    return NTE_BAD_SIGNATURE;
}

// The content's digest (and, without authenticated attributes, the signature over
// it) through the signer's digest.
bool ContentVerifies(CMS_ContentInfo* message, CMS_SignerInfo* signer, const BYTE* content, std::size_t size,
                     bool authenticated, DWORD& error)
{
    // The source reads the caller's bytes in place. Empty content may come with a null pointer,
    // which BIO_new_mem_buf refuses, hence the literal. The cast to int relies on the size limit
    // checked at the entry point.
    BioPtr source(BIO_new_mem_buf(size ? content : reinterpret_cast<const BYTE*>(""), static_cast<int>(size)));
    if (!source) return Failed<bool>(static_cast<DWORD>(E_OUTOFMEMORY), false);
    // Puts a digest filter for each digest algorithm the message lists on top of the source, so
    // the digests are made as the content is read.
    BIO* chain = CMS_dataInit(message, source.get());
    if (!chain) {
        error = ReasonToError(ERR_peek_last_error(), authenticated);
        return false;
    }
    // The chain ends in the source, which stays owned by source.
    struct ChainFree {
        BIO* chain;
        BIO* source;
        ~ChainFree()
        {
            // Unlinks and frees the filters one by one and stops at the source, which its own
            // pointer frees later; freeing the whole chain would free it twice.
            while (chain && chain != source) {
                BIO* next = BIO_pop(chain);
                BIO_free(chain);
                chain = next;
            }
        }
    } chainFree{chain, source.get()};
    std::array<unsigned char, 16384> sink{};
    // The bytes read are thrown away; reading is what feeds the digests. For 40,000 bytes the
    // reads return 16384, 16384 and 7232, and the next one ends the loop.
    while (BIO_read(chain, sink.data(), static_cast<int>(sink.size())) > 0) {
    }
    if (CMS_SignerInfo_verify_content(signer, chain) != 1) {
        error = ReasonToError(ERR_peek_last_error(), authenticated);
        return false;
    }
    return true;
}

// Every digest the default providers have may be checked (SHA-224, SHA-3, ...), not
// only those the signing side makes.
bool Verifiable(int digestNid)
{
    const char* name = digestNid == NID_undef ? nullptr : OBJ_nid2sn(digestNid);
    const EvpMdPtr digest(name ? EVP_MD_fetch(nullptr, name, nullptr) : nullptr);
    ERR_clear_error();
    return digest != nullptr;
}

// Decodes the message, picks the signer, finds its certificate, then checks the content and any
// authenticated attributes. Each step relies on the ones before it, and signerCert is written only
// after all have passed.
BOOL Verify(const CRYPT_VERIFY_MESSAGE_PARA& para, DWORD signerIndex, const BYTE* blob, DWORD blobSize,
            const BYTE* content, std::size_t contentSize, PCCERT_CONTEXT* signerCert)
{
    const std::span<const BYTE> bytes(blob, blobSize);
    if (blobSize == 0) return Failed<BOOL>(DecodeError(bytes), FALSE);
    const unsigned char* cursor = blob;
    CmsContentInfoPtr message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(blobSize)));
    if (!message) return Failed<BOOL>(DecodeError(bytes), FALSE);
    if (OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_signed)
        return Failed<BOOL>(CRYPT_E_UNEXPECTED_MSG_TYPE, FALSE);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.get());
    const int count = signers ? sk_CMS_SignerInfo_num(signers) : 0;
    // With two signers, indexes 0 and 1 pass and 2 fails. The clamp keeps a negative count from
    // turning into a huge DWORD that would admit almost any index.
    if (signerIndex >= static_cast<DWORD>(std::max(count, 0))) return Failed<BOOL>(CRYPT_E_NO_SIGNER, FALSE);
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, static_cast<int>(signerIndex));

    SignerId id;
    if (!FillSignerId(signer, id)) return Failed<BOOL>(CRYPT_E_ASN1_CORRUPT, FALSE);
    lz::CertStorePtr store = MessageStore(message.get());
    if (!store) return FALSE;
    const PFN_CRYPT_GET_SIGNER_CERTIFICATE lookup =
        para.pfnGetSignerCertificate ? para.pfnGetSignerCertificate : DefaultSignerLookup;
    // Cleared so that a callback that returns null without setting an error is reported as
    // CRYPT_E_SIGNER_NOT_FOUND, not with an older error.
    SetLastError(ERROR_SUCCESS);
    lz::CertContextPtr found(lookup(para.pvGetArg, para.dwMsgAndCertEncodingType, &id.info, store.get()));
    if (!found) {
        const DWORD why = GetLastError();
        return Failed<BOOL>(why ? why : CRYPT_E_SIGNER_NOT_FOUND, FALSE);
    }
    // The lookup may leave OpenSSL errors behind, and the checks below report the last one in the
    // queue.
    ERR_clear_error();

    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    const ASN1_OBJECT* digestObject = nullptr;
    if (digestAlgorithm) X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
    if (!digestObject || !Verifiable(OBJ_obj2nid(digestObject))) return Failed<BOOL>(CRYPT_E_UNKNOWN_ALGO, FALSE);
    X509* signerCertificate = lz::CertificateX509(found.get());
    if (!X509_get0_pubkey(signerCertificate)) return Failed<BOOL>(CRYPT_E_UNKNOWN_ALGO, FALSE);
    // Gives the signer the public key to verify with, so it must come before ContentVerifies and
    // CMS_SignerInfo_verify.
    CMS_SignerInfo_set1_signer_cert(signer, signerCertificate);

    const bool authenticated = CMS_signed_get_attr_count(signer) > 0;
    if (authenticated && !ContentTypeMatches(message.get(), signer))
        return Failed<BOOL>(CRYPT_E_AUTH_ATTR_MISSING, FALSE);
    DWORD error = NTE_BAD_SIGNATURE;
    if (!ContentVerifies(message.get(), signer, content, contentSize, authenticated, error))
        return Failed<BOOL>(error, FALSE);
    // With authenticated attributes the signature covers the attributes, and ContentVerifies has
    // compared just the digest they contain, so both checks are needed. Passing false makes a
    // failure here NTE_BAD_SIGNATURE rather than CRYPT_E_HASH_VALUE.
    if (authenticated && CMS_SignerInfo_verify(signer) != 1)
        return Failed<BOOL>(ReasonToError(ERR_peek_last_error(), false), FALSE);

    // The caller takes over the reference and must free it; without signerCert it is released on
    // return.
    if (signerCert) *signerCert = found.release();
    return TRUE;
}

} // namespace

extern "C" {

BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA verifyPara, DWORD signerIndex,
                                         const BYTE* detachedSignBlob, DWORD detachedSignSize,
                                         DWORD toBeSignedCount, const BYTE* const* toBeSigned,
                                         const DWORD* toBeSignedSizes, PCCERT_CONTEXT* signerCert)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Done before the argument checks, so the caller finds null here after a failure.
        if (signerCert) *signerCert = nullptr;
        if (!verifyPara || verifyPara->cbSize != sizeof(CRYPT_VERIFY_MESSAGE_PARA) ||
            !(verifyPara->dwMsgAndCertEncodingType & PKCS_7_ASN_ENCODING) || (detachedSignSize && !detachedSignBlob) ||
            (toBeSignedCount && (!toBeSigned || !toBeSignedSizes)))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        // The content in one piece: OpenSSL reads it through one source.
        std::vector<BYTE> joined;
        const BYTE* content = nullptr;
        std::size_t contentSize = 0;
        if (toBeSignedCount == 1) {
            // A single piece is used where it lies, without a copy; the check after the branches
            // catches a null pointer with a size.
            content = toBeSigned[0];
            contentSize = toBeSignedSizes[0];
        } else {
            // Pieces of 3 and 5 bytes verify like one piece of 8. A null piece is allowed when its
            // size is 0, and no pieces at all means empty content.
            for (DWORD i = 0; i < toBeSignedCount; ++i) {
                if (toBeSignedSizes[i] && !toBeSigned[i]) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
                joined.insert(joined.end(), toBeSigned[i], toBeSigned[i] + toBeSignedSizes[i]);
            }
            content = joined.data();
            contentSize = joined.size();
        }
        // BIO_new_mem_buf takes an int length and treats a negative one as a request to measure a
        // text, so larger sizes must stop here.
        if ((contentSize && !content) || contentSize > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        ERR_clear_error();
        const BOOL verified = Verify(*verifyPara, signerIndex, detachedSignBlob, detachedSignSize, content,
                                     contentSize, signerCert);
        ERR_clear_error();
        if (verified) SetLastError(ERROR_SUCCESS);
        return verified;
    });
}

} // extern "C"
