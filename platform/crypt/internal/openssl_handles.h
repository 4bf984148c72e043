// Owned OpenSSL objects: the ground floor's owners under the names crypt code uses.
#pragma once

#include "platform/base/openssl_handles.h"

#include <memory>

namespace lz::crypt {

// A deleter for a std::unique_ptr of an OpenSSL type no owner below covers.
template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* object) const { Free(object); }
};

using lz::Asn1BitStringPtr;
using lz::Asn1ObjectPtr;
using lz::Asn1StringPtr;
using lz::Asn1TypePtr;
using lz::BignumPtr;
using lz::BioPtr;
using lz::EvpCipherContextPtr;
using lz::EvpMdContextPtr;
using lz::EvpPkeyContextPtr;
using lz::EvpPkeyPtr;
using lz::OpenSslBytes;
using lz::OpenSslPtr;
using lz::ParamBuildPtr;
using lz::ParamsPtr;
using lz::Pkcs7Ptr;
using lz::Pkcs8Ptr;
using lz::X509AttributePtr;
using lz::X509NamePtr;
using lz::X509Ptr;
using lz::X509PubkeyPtr;
using lz::X509ReqPtr;

} // namespace lz::crypt

// PKCS#12 files and their parts.
#include <openssl/pkcs12.h>

namespace lz::crypt {

inline void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
inline void FreePkcs7Stack(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12, PKCS12_free>>;
using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslFree<STACK_OF(PKCS12_SAFEBAG), FreeSafeBags>>;
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), OpenSslFree<STACK_OF(PKCS7), FreePkcs7Stack>>;
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

} // namespace lz::crypt

// Owners the enveloped messages use.
#include <openssl/pkcs7.h>

namespace lz::crypt {
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslFree<EVP_CIPHER, EVP_CIPHER_free>>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR, X509_ALGOR_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSslFree<ASN1_INTEGER, ASN1_INTEGER_free>>;
using Pkcs7RecipientPtr = std::unique_ptr<PKCS7_RECIP_INFO, OpenSslFree<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>>;
} // namespace lz::crypt

// Signed messages, both ways.
#include <openssl/cms.h>

namespace lz::crypt {
using CmsContentInfoPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
} // namespace lz::crypt

// Chains and revocation lists.
namespace lz::crypt {
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL, X509_CRL_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
} // namespace lz::crypt
