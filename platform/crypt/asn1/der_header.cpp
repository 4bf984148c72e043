// Element headers through ASN1_get_object, with its failures turned into the
// platform's decoding errors.
#include "platform/crypt/asn1/der_header.h"

#include "platform/crypt/errors.h"

#include <openssl/asn1.h>
#include <openssl/asn1err.h>
#include <openssl/err.h>

#include <algorithm>
#include <limits>

namespace lz::crypt {

namespace {

std::optional<Asn1Header> ReadHeader(std::span<const BYTE> bytes, bool contentAhead, DWORD& error)
{
    error = ERROR_SUCCESS;
    // OpenSSL calls no bytes too small rather than too few.
    if (bytes.empty()) {
        ERR_clear_error();
        error = CRYPT_E_ASN1_EOD;
        return std::nullopt;
    }
    const unsigned char* p = bytes.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const auto available = static_cast<long>(std::min<std::size_t>(bytes.size(), std::numeric_limits<long>::max()));
    const int flags = ASN1_get_object(&p, &length, &tag, &tagClass, available);
    if (flags & 0x80) {
        // The reason this call raised, whatever older errors the queue still holds.
        const int reason = ERR_GET_REASON(ERR_peek_last_error());
        ERR_clear_error();
        // Too long for the bytes held, the header itself read whole: what a reader of
        // pieces expects.
        const bool ahead = contentAhead && reason == ASN1_R_TOO_LONG;
        if (!ahead) {
            error = reason == ASN1_R_TOO_LONG || reason == ASN1_R_HEADER_TOO_LONG ? CRYPT_E_ASN1_EOD
                                                                                    : CRYPT_E_ASN1_CORRUPT;
            return std::nullopt;
        }
    }
    Asn1Header header;
    header.tag = tag;
    header.tagClass = tagClass;
    header.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    header.indefinite = (flags & 1) != 0;
    header.headerSize = static_cast<std::size_t>(p - bytes.data());
    header.contentSize = header.indefinite ? 0 : static_cast<std::size_t>(length);
    return header;
}

} // namespace

std::optional<Asn1Header> ReadAsn1Header(std::span<const BYTE> bytes, DWORD& error)
{
    return ReadHeader(bytes, false, error);
}

std::optional<Asn1Header> ReadAsn1HeaderAhead(std::span<const BYTE> bytes, DWORD& error)
{
    return ReadHeader(bytes, true, error);
}

std::optional<std::span<const BYTE>> DerContent(std::span<const BYTE> bytes)
{
    DWORD error = 0;
    const std::optional<Asn1Header> header = ReadAsn1Header(bytes, error);
    if (!header || header->indefinite) return std::nullopt;
    return bytes.subspan(header->headerSize, header->contentSize);
}

std::optional<std::size_t> DerElementSize(std::span<const BYTE> bytes, DWORD& error)
{
    const std::optional<Asn1Header> header = ReadAsn1Header(bytes, error);
    if (!header) return std::nullopt;
    if (header->indefinite) {
        error = CRYPT_E_ASN1_CORRUPT;
        return std::nullopt;
    }
    return header->ElementSize();
}

} // namespace lz::crypt
