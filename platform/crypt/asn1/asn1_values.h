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
#include <optional>
#include <span>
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

// The size, header included, of the DER element that starts `bytes`: empty when its
// header does not read, or when its length is indefinite (`indefinite` then set),
// which DER never has.
inline std::optional<std::size_t> DerElementSize(std::span<const BYTE> bytes, bool& indefinite)
{
    indefinite = false;
    const unsigned char* p = bytes.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const int header = ASN1_get_object(&p, &length, &tag, &tagClass, static_cast<long>(bytes.size()));
    if (header & 0x80) return std::nullopt;
    if (header == 0x21) {
        indefinite = true;
        return std::nullopt;
    }
    return static_cast<std::size_t>(p - bytes.data()) + static_cast<std::size_t>(length);
}

} // namespace lz::crypt
