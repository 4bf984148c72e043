// Values read out of their DER encodings.
#include "platform/crypt/asn1/asn1_values.h"

#include "platform/crypt/asn1/der_header.h"

#include <algorithm>

namespace lz::crypt {

// Encodes an OpenSSL value back to DER, then uses the header reader to cut out the octets wanted;
// an empty encoding yields an empty vector.
std::vector<BYTE> SerialNumberBytes(const ASN1_INTEGER* serial)
{
    const std::vector<BYTE> der = Encoded<ASN1_INTEGER, i2d_ASN1_INTEGER>(serial);
    const auto content = DerContent(der);
    if (!content) return {};
    std::vector<BYTE> bytes(content->begin(), content->end());
    // DER content is most significant byte first, so 02 02 01 F4 gives F4 01.
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

std::vector<BYTE> AlgorithmParameters(const X509_ALGOR* algorithm)
{
    const std::vector<BYTE> der = Encoded<X509_ALGOR, i2d_X509_ALGOR>(algorithm);
    const auto content = DerContent(der);
    if (!content) return {};
    DWORD error = 0;
    const auto identifier = ReadAsn1Header(*content, error);
    if (!identifier) return {};
    // Without parameters the identifier fills the content, leaving an empty range.
    return std::vector<BYTE>(content->begin() + static_cast<std::ptrdiff_t>(identifier->ElementSize()), content->end());
}

} // namespace lz::crypt
