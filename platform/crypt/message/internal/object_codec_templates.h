// ASN.1 templates of the signed envelope and of the request information, in which
// the parts that must come back byte for byte (the signed part, the subject, the
// public key information) are kept as whole encodings.
#pragma once

#include "platform/base/openssl_handles.h"

#include <openssl/asn1t.h>
#include <openssl/x509.h>

extern "C" {
struct LzSignedContent {
    ASN1_TYPE* toBeSigned;
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* signature;
};
struct LzRequestInfo {
    ASN1_INTEGER* version;
    ASN1_TYPE* subject;
    ASN1_TYPE* publicKeyInfo;
    // clang-format off
    STACK_OF(X509_ATTRIBUTE)* attributes;
    // clang-format on
};
DECLARE_ASN1_ITEM(LzSignedContent)
DECLARE_ASN1_ITEM(LzRequestInfo)
}

namespace lz::crypt {

using SignedContentPtr = lz::Asn1ItemPtr<LzSignedContent, LzSignedContent_it>;
using RequestInfoPtr = lz::Asn1ItemPtr<LzRequestInfo, LzRequestInfo_it>;

inline SignedContentPtr DecodeSignedContent(const unsigned char** p, long length)
{
    return SignedContentPtr(
        reinterpret_cast<LzSignedContent*>(ASN1_item_d2i(nullptr, p, length, ASN1_ITEM_rptr(LzSignedContent))));
}
inline RequestInfoPtr DecodeRequestInfo(const unsigned char** p, long length)
{
    return RequestInfoPtr(
        reinterpret_cast<LzRequestInfo*>(ASN1_item_d2i(nullptr, p, length, ASN1_ITEM_rptr(LzRequestInfo))));
}
inline SignedContentPtr NewSignedContent()
{
    return SignedContentPtr(reinterpret_cast<LzSignedContent*>(ASN1_item_new(ASN1_ITEM_rptr(LzSignedContent))));
}
inline RequestInfoPtr NewRequestInfo()
{
    return RequestInfoPtr(reinterpret_cast<LzRequestInfo*>(ASN1_item_new(ASN1_ITEM_rptr(LzRequestInfo))));
}

} // namespace lz::crypt
