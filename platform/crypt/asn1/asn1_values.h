// OpenSSL's ASN.1 values in the platform's forms: object identifiers as dotted text,
// times as FILETIME.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/process/time.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace lz::crypt {

// The DER of an OpenSSL object through its i2d function; empty when it does not encode.
template <typename T, int (*Encode)(const T*, unsigned char**)> std::vector<BYTE> Encoded(const T* value)
{
    unsigned char* out = nullptr;
    const int length = Encode(value, &out);
    if (length <= 0) return {};
    OpenSslBytes owned(out);
    return std::vector<BYTE>(out, out + length);
}

// The dotted form; empty when it does not fit in 127 characters.
inline std::string ObjectText(const ASN1_OBJECT* object)
{
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text
               ? std::string(text, static_cast<std::size_t>(length))
               : std::string();
}

// Zero for an absent or unreadable time.
inline FILETIME FileTimeOf(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return FILETIME{0, 0};
    return lz::FileTimeFromUnixTime(static_cast<std::int64_t>(timegm(&parts)));
}

// The INTEGER's two's-complement content bytes, least significant first, as CERT_INFO
// keeps a serial number; empty when it does not encode.
std::vector<BYTE> SerialNumberBytes(const ASN1_INTEGER* serial);

// What follows the identifier inside an AlgorithmIdentifier: its parameters' DER,
// empty when there are none or it does not encode.
std::vector<BYTE> AlgorithmParameters(const X509_ALGOR* algorithm);

} // namespace lz::crypt
