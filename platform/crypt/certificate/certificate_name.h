// Encoded X.500 names as text.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"

#include <string>

constexpr DWORD CERT_SIMPLE_NAME_STR = 1; // values only
constexpr DWORD CERT_OID_NAME_STR = 2;    // "2.5.4.3=value"
constexpr DWORD CERT_X500_NAME_STR = 3;   // "CN=value"
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000; // "; " between names
constexpr DWORD CERT_NAME_STR_NO_PLUS_FLAG = 0x20000000;   // " " within a name
constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;      // "\r\n" between names
constexpr DWORD CERT_NAME_STR_COMMA_FLAG = 0x04000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

extern "C" {
// The name as text: relative names in encoded order joined by ", ", the values of a
// multi-valued name by " + ", each "TYPE=value" with the short names CN, L, O, OU, C,
// S, STREET, T, G, I, SN, E, DC, SERIALNUMBER and "OID.<dotted>" for any other type.
// A value holding , + = " < > # ; a line break, or leading or trailing blanks is put in
// double quotes, an inner " doubled; a value that is not a text is "#" and the hex of
// its DER. Returns the number of characters including the terminating NUL; with no
// buffer (or size 0) only that count. A short buffer receives as much as fits, NUL
// terminated. An undecodable name gives 1 and the empty text, last error
// CRYPT_E_ASN1_BADTAG.
LZAPI DWORD CertNameToStrW(DWORD encodingType, const CERT_NAME_BLOB* name, DWORD stringType, LPWSTR text,
                           DWORD size);
}

namespace lz {
// The whole text without the terminator.
LZAPI std::u16string NameToString(const CERT_NAME_BLOB& name, DWORD stringType = CERT_X500_NAME_STR);
} // namespace lz
