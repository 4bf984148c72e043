// The header of one ASN.1 element (BER or DER), read by OpenSSL: the one reading of
// identifier and length octets that every decoder of ours starts from.
#pragma once

#include "platform/base/types.h"

#include <cstddef>
#include <optional>
#include <span>

namespace lz::crypt {

struct Asn1Header {
    int tag = 0;
    int tagClass = 0; // V_ASN1_UNIVERSAL, V_ASN1_CONTEXT_SPECIFIC, ...
    bool constructed = false;
    bool indefinite = false;     // BER's open length, only when constructed
    std::size_t headerSize = 0;  // the identifier and length octets
    std::size_t contentSize = 0; // 0 when indefinite
    std::size_t ElementSize() const { return headerSize + contentSize; }
};

// The header of the element at the start of bytes. Empty, with OpenSSL's error
// queue cleared and error CRYPT_E_ASN1_EOD when the bytes end inside the header or
// before the content it states, CRYPT_E_ASN1_CORRUPT when the header is damaged.
std::optional<Asn1Header> ReadAsn1Header(std::span<const BYTE> bytes, DWORD& error);

// The same for a reader of pieces, whose content may lie past the bytes it holds:
// CRYPT_E_ASN1_EOD only when the bytes end inside the header itself.
std::optional<Asn1Header> ReadAsn1HeaderAhead(std::span<const BYTE> bytes, DWORD& error);

// The content octets of the element at the start of bytes (definite length only).
std::optional<std::span<const BYTE>> DerContent(std::span<const BYTE> bytes);

// The size, header included, of the DER element that starts bytes: empty with error
// as ReadAsn1Header gives it, or CRYPT_E_ASN1_CORRUPT for an indefinite length,
// which DER never has.
std::optional<std::size_t> DerElementSize(std::span<const BYTE> bytes, DWORD& error);

} // namespace lz::crypt
