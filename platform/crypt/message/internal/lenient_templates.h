// ASN.1 templates of a signed message in which the certificates and lists are kept
// as raw elements, so that one unreadable certificate does not hide the others.
#pragma once

#include "platform/base/openssl_handles.h"

#include <openssl/asn1t.h>

extern "C" {
struct LzLenientContentInfo {
    ASN1_OBJECT* type;
    ASN1_TYPE* content;
};
struct LzLenientSignedData {
    ASN1_TYPE* version;
    ASN1_TYPE* digestAlgorithms;
    ASN1_TYPE* contentInfo;
    // clang-format off
    STACK_OF(ASN1_TYPE)* certificates;
    STACK_OF(ASN1_TYPE)* lists;
    // clang-format on
    ASN1_TYPE* signerInfos;
};
DECLARE_ASN1_ITEM(LzLenientContentInfo)
DECLARE_ASN1_ITEM(LzLenientSignedData)
}

namespace lz::crypt {

using LenientContentInfoPtr = lz::Asn1ItemPtr<LzLenientContentInfo, LzLenientContentInfo_it>;
using LenientSignedDataPtr = lz::Asn1ItemPtr<LzLenientSignedData, LzLenientSignedData_it>;

inline LenientContentInfoPtr DecodeLenientContentInfo(const unsigned char** p, long length)
{
    return LenientContentInfoPtr(reinterpret_cast<LzLenientContentInfo*>(
        ASN1_item_d2i(nullptr, p, length, ASN1_ITEM_rptr(LzLenientContentInfo))));
}
inline LenientSignedDataPtr DecodeLenientSignedData(const unsigned char** p, long length)
{
    return LenientSignedDataPtr(reinterpret_cast<LzLenientSignedData*>(
        ASN1_item_d2i(nullptr, p, length, ASN1_ITEM_rptr(LzLenientSignedData))));
}

} // namespace lz::crypt
