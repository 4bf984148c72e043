// The BER element reader, over the one reading of element headers.
#include "platform/crypt/asn1/ber_stream.h"

#include "platform/crypt/asn1/der_header.h"
#include "platform/crypt/errors.h"

namespace lz::crypt {

// The element header at p; 0 or the reason it is not one.
DWORD ReadBerElement(const BYTE* p, const BYTE* limit, BerElement& element)
{
    if (p >= limit) return CRYPT_E_ASN1_EOD;
    DWORD error = 0;
    const auto header = ReadAsn1Header({p, static_cast<std::size_t>(limit - p)}, error);
    if (!header) return error;
    element.start = p;
    element.content = p + header->headerSize;
    element.indefinite = header->indefinite;
    element.end = element.indefinite ? limit : element.content + header->contentSize;
    element.tag = header->tag;
    element.tagClass = header->tagClass;
    element.constructed = header->constructed;
    return 0;
}

// Feeds every piece of a string element (primitive, or in BER constructed of
// pieces, to depth levels) to consume; false on damage or when consume refuses.
bool WalkStringPieces(const BerElement& element, int depth,
                      const std::function<bool(const BYTE*, std::size_t)>& consume)
{
    if (!element.constructed) return consume(element.content, static_cast<std::size_t>(element.end - element.content));
    if (depth <= 0) return false;
    BerFrame pieces(element);
    BerElement piece;
    DWORD error = 0;
    while (pieces.Next(piece, error)) {
        if (!piece.Is(V_ASN1_UNIVERSAL, V_ASN1_OCTET_STRING, piece.constructed)) return false;
        if (!WalkStringPieces(piece, depth - 1, consume)) return false;
        if (pieces.Skip(piece, depth - 1)) return false;
    }
    return error == 0;
}

} // namespace lz::crypt
