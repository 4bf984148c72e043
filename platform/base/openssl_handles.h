// Owned OpenSSL objects, one UniqueHandle per object type.
#pragma once

#include "platform/base/unique_handle.h"

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace lz {

// Ties each OpenSSL type to its release function at compile time, so the choice of alias decides
// how an object is freed. The function is a template argument and must have the exact shape
// void(T*); macros and calls that take a second argument are therefore wrapped in the detail
// functions first. Two aliases over the same pointer with different functions are distinct types:
// X509StackPtr gives up the certificates with the stack, BorrowedX509StackPtr leaves them alone.
// BioPtr frees a whole chain, so a chain needs one owner at its head, not one per BIO.
template <typename T, void (*Free)(T*)> using OpenSslPtr = UniqueHandle<HandleTraits<T*, Free>>;

using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509ReqPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using X509PubkeyPtr = OpenSslPtr<X509_PUBKEY, X509_PUBKEY_free>;
using X509AttributePtr = OpenSslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using Asn1StringPtr = OpenSslPtr<ASN1_STRING, ASN1_STRING_free>;
using Asn1BitStringPtr = OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Asn1TypePtr = OpenSslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyContextPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdContextPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherContextPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Pkcs7Ptr = OpenSslPtr<PKCS7, PKCS7_free>;
using Pkcs8Ptr = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using ParamBuildPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
// Big numbers are cleared when freed: some are private key parts.
using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;

using X509CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509AlgorPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using Asn1IntegerPtr = OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using EvpCipherPtr = OpenSslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using EvpMdPtr = OpenSslPtr<EVP_MD, EVP_MD_free>;
using Pkcs7RecipientPtr = OpenSslPtr<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>;
using CmsContentInfoPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using Pkcs12Ptr = OpenSslPtr<PKCS12, PKCS12_free>;
using Pkcs8InfoPtr = Pkcs8Ptr;
using Pkcs7SignerInfoPtr = OpenSslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using RsaOaepParamsPtr = OpenSslPtr<RSA_OAEP_PARAMS, RSA_OAEP_PARAMS_free>;
using PbeParamPtr = OpenSslPtr<PBEPARAM, PBEPARAM_free>;
using Pbe2ParamPtr = OpenSslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = OpenSslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;
using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using Asn1TimePtr = OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;

namespace detail {
// OPENSSL_free is a macro that adds the file and line, so it has no address to pass as a template
// argument; this function supplies one.
inline void FreeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
// Separate from the byte version because a function taking unsigned char* does not match
// void(char*).
inline void FreeOpenSslText(char* text) { OPENSSL_free(text); }
// Frees each bag, then the stack; a bag that also has another owner would be freed twice.
inline void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG) * bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
inline void FreePkcs7Stack(STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
// X509_free drops one reference per entry: a certificate with a count of 2 falls to 1 and lives
// on, one with a count of 1 is destroyed.
inline void FreeX509Stack(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
// Reference counts stay untouched, so a reference taken just for this stack would leak.
inline void FreeX509StackOnly(STACK_OF(X509) * certificates) { sk_X509_free(certificates); }
// The entries are not read here, so the CRLs may already be gone when the stack is released.
inline void FreeCrlStackOnly(STACK_OF(X509_CRL) * crls) { sk_X509_CRL_free(crls); }
// T must be the C type that Item describes; the compiler cannot check that the two belong
// together.
template <typename T, const ASN1_ITEM* (*Item)()> void FreeAsn1Item(T* value)
{
    // The item tells OpenSSL the value's layout, so nested fields are freed along with it; the
    // cast only meets the generic parameter type.
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), Item());
}
} // namespace detail
// A value of one of our own ASN.1 templates, freed through the template's item
// (the function DECLARE_ASN1_ITEM declares).
template <typename T, const ASN1_ITEM* (*Item)()> using Asn1ItemPtr = OpenSslPtr<T, detail::FreeAsn1Item<T, Item>>;
// Stacks that own their entries.
using SafeBagsPtr = OpenSslPtr<STACK_OF(PKCS12_SAFEBAG), detail::FreeSafeBags>;
using Pkcs7StackPtr = OpenSslPtr<STACK_OF(PKCS7), detail::FreePkcs7Stack>;
using X509StackPtr = OpenSslPtr<STACK_OF(X509), detail::FreeX509Stack>;
// Stacks of entries owned elsewhere: only the stack itself is freed.
using BorrowedX509StackPtr = OpenSslPtr<STACK_OF(X509), detail::FreeX509StackOnly>;
using BorrowedCrlStackPtr = OpenSslPtr<STACK_OF(X509_CRL), detail::FreeCrlStackOnly>;
// Bytes that an i2d_ call allocated.
using OpenSslBytes = UniqueHandle<HandleTraits<unsigned char*, detail::FreeOpenSslBytes>>;
// Text that OpenSSL allocated (a PEM block's name and header).
using OpenSslText = UniqueHandle<HandleTraits<char*, detail::FreeOpenSslText>>;

} // namespace lz
