// Whole encodings in and out of OpenSSL's template structures and ANY values.
#pragma once

#include "platform/base/openssl_handles.h"
#include "platform/base/types.h"

#include <span>
#include <vector>

#include <openssl/asn1.h>

namespace lz::crypt {

inline std::vector<BYTE> ItemEncoded(const void* value, const ASN1_ITEM* item)
{
    unsigned char* out = nullptr;
    const int length = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &out, item);
    if (length <= 0) return {};
    OpenSslBytes owned(out);
    return std::vector<BYTE>(out, out + length);
}

// The whole encoding that an ANY holding a SEQUENCE keeps.
inline std::span<const BYTE> SequenceBytes(const ASN1_TYPE* any)
{
    if (!any || any->type != V_ASN1_SEQUENCE || !any->value.sequence) return {};
    return {ASN1_STRING_get0_data(any->value.sequence),
            static_cast<std::size_t>(ASN1_STRING_length(any->value.sequence))};
}

// An ANY holding the given encoding of a SEQUENCE, byte for byte.
inline bool SetSequence(ASN1_TYPE*& any, std::span<const BYTE> der)
{
    if (der.empty() || der[0] != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) return false;
    Asn1StringPtr sequence(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
    if (!sequence || !ASN1_STRING_set(sequence.get(), der.data(), static_cast<int>(der.size()))) return false;
    if (!any) any = ASN1_TYPE_new();
    if (!any) return false;
    ASN1_TYPE_set(any, V_ASN1_SEQUENCE, sequence.release());
    return true;
}

} // namespace lz::crypt
