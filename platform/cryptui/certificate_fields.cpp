/*
 * Turns one certificate into the label and value texts a viewer shows, each value already
 * formatted as UTF-16. FieldsOf appends the rows in display order and calls small helpers that
 * format bytes, times and usage bits. A value that cannot be had becomes a placeholder text, so
 * its row stays in place. Only the last part varies: two rows for a linked key, one row without
 * it.
 */
#include "platform/cryptui/certificate_fields.h"

#include "platform/base/bstr.h"
#include "platform/crypt/certificate/certificate_name.h"
#include "platform/crypt/certificate/certificate_properties.h"

#include <array>
#include <cstdio>

namespace lz::cryptui {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Two uppercase digits per byte, separated by spaces; a count of zero gives an empty text. With
// mostSignificantLast the bytes are read from the end, so 01 AB becomes "AB 01". Serial numbers
// need this because CRYPT_INTEGER_BLOB holds the least significant byte first, while a digest is
// shown in stored order.
std::u16string Hex(const BYTE* bytes, std::size_t count, bool mostSignificantLast)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE b = bytes[mostSignificantLast ? count - 1 - i : i];
        if (!text.empty()) text += u' ';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::u16string Time(const FILETIME& time)
{
    SYSTEMTIME parts{};
    if (!FileTimeToSystemTime(&time, &parts)) return u"?";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth, parts.wDay,
                  parts.wHour, parts.wMinute, parts.wSecond);
    return Utf8ToUtf16(text);
}

std::u16string KeyUsage(const CERT_INFO& info)
{
    // Bit 0 of the first byte is the most significant bit of the BIT STRING.
    static constexpr std::array<const char16_t*, 9> names = {
        u"Digital Signature", u"Non-Repudiation",  u"Key Encipherment", u"Data Encipherment", u"Key Agreement",
        u"Certificate Signing", u"CRL Signing",    u"Encipher Only",    u"Decipher Only",
    };
    // Nine usages need two bytes. Both start at zero, so a bit that is not filled in reads as
    // unset.
    BYTE usage[2] = {};
    if (!CertGetIntendedKeyUsage(kEncoding, &info, usage, sizeof usage)) return u"(not restricted)";
    std::u16string text;
    for (std::size_t bit = 0; bit < names.size(); ++bit) {
        // A first byte of 0x06 has bits 5 and 6 set, giving "Certificate Signing, CRL Signing";
        // bit 8 is 0x80 of the second byte.
        if (!(usage[bit / 8] & (0x80 >> (bit % 8)))) continue;
        if (!text.empty()) text += u", ";
        text += names[bit];
    }
    return text.empty() ? u"(none)" : text;
}

} // namespace

CertificateFields FieldsOf(PCCERT_CONTEXT certificate)
{
    const CERT_INFO& info = *certificate->pCertInfo;
    CertificateFields fields;
    fields.emplace_back(u"Subject", NameToString(info.Subject));
    fields.emplace_back(u"Issuer", NameToString(info.Issuer));
    fields.emplace_back(u"Serial number", Hex(info.SerialNumber.pbData, info.SerialNumber.cbData, true));
    fields.emplace_back(u"Valid from", Time(info.NotBefore));
    fields.emplace_back(u"Valid to", Time(info.NotAfter));
    const Sha1Digest& sha1 = CertificateSha1(certificate);
    fields.emplace_back(u"SHA-1 thumbprint", Hex(sha1.data(), sha1.size(), false));
    fields.emplace_back(u"Key usage", KeyUsage(info));
    if (const auto key = GetKeyProviderInfo(certificate)) {
        fields.emplace_back(u"Key provider", key->providerName);
        fields.emplace_back(u"Key container", key->containerName);
    } else {
        fields.emplace_back(u"Private key", u"(none linked)");
    }
    return fields;
}

} // namespace lz::cryptui
