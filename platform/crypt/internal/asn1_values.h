// OpenSSL's ASN.1 values in the platform's forms: object identifiers as dotted text,
// times as FILETIME.
#pragma once

#include "platform/base/types.h"
#include "platform/process/time.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace lz::crypt {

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

} // namespace lz::crypt
