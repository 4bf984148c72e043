// Why bytes did not decode as the structure asked for, in the platform's terms.
#pragma once

#include "platform/crypt/errors.h"

#include <span>

#include <openssl/asn1.h>
#include <openssl/asn1err.h>
#include <openssl/err.h>

namespace lz::crypt {

// Reads and clears OpenSSL's error queue: cut short (EOD), not the expected tag
// (BADTAG), or otherwise damaged (CORRUPT).
inline DWORD DecodeError(std::span<const BYTE> bytes)
{
    const unsigned long code = ERR_peek_error();
    ERR_clear_error();
    if (bytes.empty()) return CRYPT_E_ASN1_EOD;
    if (bytes[0] != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) return CRYPT_E_ASN1_BADTAG;
    if (ERR_GET_LIB(code) == ERR_LIB_ASN1) {
        switch (ERR_GET_REASON(code)) {
        case ASN1_R_TOO_LONG:
        case ASN1_R_HEADER_TOO_LONG:
        case ASN1_R_NOT_ENOUGH_DATA:
            return CRYPT_E_ASN1_EOD;
        case ASN1_R_WRONG_TAG:
            return CRYPT_E_ASN1_BADTAG;
        default:
            break;
        }
    }
    return CRYPT_E_ASN1_CORRUPT;
}

} // namespace lz::crypt
