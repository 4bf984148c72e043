/*
 * Turns certificates, revocation lists, times, trust status bits and error numbers into the
 * strings that lzcert shows. Names and serial numbers come from the decoded context, the key and
 * the extensions from parsing the encoded bytes again with OpenSSL, and the friendly name and key
 * link from properties attached to the context. The functions keep no state between calls and hand
 * back strings of their own. A value that cannot be had is shown as a word such as "?" or
 * "unknown", or as an empty string, so callers get no separate error.
 */
#include "certificate_text.h"

#include "platform/base/openssl_handles.h"

#include "platform/base/bstr.h"
#include "platform/base/error_names.h"
#include "platform/crypt/message/message_envelope.h"
#include "platform/crypt/message/message_signing.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"

#include <cstdio>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace lzcert {

namespace {

// Two lower-case digits for each byte. With reversed set the last byte comes first, so the bytes
// 34 12 give "1234"; a size of zero gives an empty string. FindByHash compares a lower-cased
// prefix with this output, so the case of the digits matters.
std::string Hex(const BYTE* bytes, std::size_t size, bool reversed)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const BYTE b = bytes[reversed ? size - 1 - i : i];
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

lz::X509Ptr Parsed(PCCERT_CONTEXT certificate)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and the
    // context's own pointer stays put. Bytes that do not parse give null, which the callers check.
    const unsigned char* p = certificate->pbCertEncoded;
    return lz::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(certificate->cbCertEncoded)));
}

} // namespace

std::string Sha256Text(PCCERT_CONTEXT certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The hash covers the whole encoded certificate, signature included; its 32 bytes become 64
    // digits.
    if (!EVP_Digest(certificate->pbCertEncoded, certificate->cbCertEncoded, digest, &size, EVP_sha256(), nullptr))
        return "?";
    return Hex(digest, size, false);
}

std::string PublicKeyText(PCCERT_CONTEXT certificate)
{
    const lz::X509Ptr parsed = Parsed(certificate);
    // The key is borrowed from parsed, and the type name below from the key, so parsed has to live
    // until the text is built.
    EVP_PKEY* key = parsed ? X509_get0_pubkey(parsed.get()) : nullptr;
    if (!key) return "unknown";
    const char* name = EVP_PKEY_get0_type_name(key);
    std::string text = std::string(name ? name : "unknown") + " " + std::to_string(EVP_PKEY_get_bits(key)) + " bits";
    char group[80];
    // Only keys with a named group, such as elliptic curve keys, get the part in parentheses; for
    // an RSA key the call fails and the text ends at the size.
    if (EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) == 1) text += std::string(" (") + group + ")";
    return text;
}

std::string ExtensionText(PCCERT_CONTEXT certificate, int nid)
{
    const lz::X509Ptr parsed = Parsed(certificate);
    if (!parsed) return {};
    // The search starts before the first extension and finds the first with this NID. Both an
    // absent extension and an unknown NID give a negative index.
    const int at = X509_get_ext_by_NID(parsed.get(), nid, -1);
    if (at < 0) return {};
    X509_EXTENSION* extension = X509_get_ext(parsed.get(), at);
    lz::BioPtr out(BIO_new(BIO_s_mem()));
    std::string text;
    // With flags of 0 OpenSSL refuses an extension it has no printer for instead of dumping its
    // bytes, and such an extension ends up as "(cannot be read)".
    if (X509V3_EXT_print(out.get(), extension, 0, 0) == 1) {
        char* data = nullptr;
        // The data belongs to the BIO and has no terminator, so it is copied by length while the
        // BIO is alive.
        const long length = BIO_get_mem_data(out.get(), &data);
        text.assign(data, static_cast<std::size_t>(length));
    } else {
        text = "(cannot be read)";
    }
    // Line breaks and tabs become blanks one for one, which keeps the text on one line and within
    // one tab-separated field. A break at the end turns into a blank that the trimming below
    // removes.
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (X509_EXTENSION_get_critical(extension)) text = "critical, " + text;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string IsoTimeText(const FILETIME& time)
{
    SYSTEMTIME parts{};
    // A FILETIME counts in UTC, so the fields need no time zone shift before the Z is added.
    // Fractions of a second are dropped.
    if (!FileTimeToSystemTime(&time, &parts)) return "?";
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", parts.wYear, parts.wMonth, parts.wDay,
                  parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

std::string SubjectText(PCCERT_CONTEXT certificate)
{
    return lz::Utf16ToUtf8(lz::NameToString(certificate->pCertInfo->Subject));
}

std::string IssuerText(PCCERT_CONTEXT certificate)
{
    return lz::Utf16ToUtf8(lz::NameToString(certificate->pCertInfo->Issuer));
}

std::string SerialText(PCCERT_CONTEXT certificate)
{
    // The blob holds the serial number with its least significant byte first, so it is reversed to
    // read as a number is written.
    const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
    return Hex(serial.pbData, serial.cbData, true);
}

std::string Sha1Text(PCCERT_CONTEXT certificate)
{
    // A digest is a plain run of bytes and is shown in its own order, unlike the serial number.
    const lz::Sha1Digest& sha1 = lz::CertificateSha1(certificate);
    return Hex(sha1.data(), sha1.size(), false);
}

std::string CrlIssuerText(PCCRL_CONTEXT crl) { return lz::Utf16ToUtf8(lz::NameToString(crl->pCrlInfo->Issuer)); }

std::string CrlSha1Text(PCCRL_CONTEXT crl)
{
    const lz::Sha1Digest& sha1 = lz::CrlSha1(crl);
    return Hex(sha1.data(), sha1.size(), false);
}

// Names come out in the order of the table, not of the bit values: an untrusted root that is also
// out of date reads "not time valid, untrusted root". A new row needs only its bit and its words.
std::string TrustStatusText(DWORD errorStatus)
{
    static constexpr struct {
        DWORD bit;
        const char* name;
    } kBits[] = {
        {CERT_TRUST_IS_NOT_TIME_VALID, "not time valid"},
        {CERT_TRUST_IS_REVOKED, "revoked"},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "signature not valid"},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "not valid for usage"},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, "untrusted root"},
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "revocation status unknown"},
        {CERT_TRUST_IS_CYCLIC, "cyclic"},
        {CERT_TRUST_INVALID_EXTENSION, "invalid extension"},
        {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "invalid policy constraints"},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "invalid basic constraints"},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "invalid name constraints"},
        {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT, "unsupported name constraint"},
        {CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT, "undefined name constraint"},
        {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "name not permitted"},
        {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "name excluded"},
        {CERT_TRUST_IS_PARTIAL_CHAIN, "partial chain"},
        {CERT_TRUST_IS_OFFLINE_REVOCATION, "revocation offline"},
        {CERT_TRUST_IS_EXPLICIT_DISTRUST, "distrusted by the system"},
    };
    std::string text;
    // Collects the bits that got a name, so that what is left over can still be shown.
    DWORD named = 0;
    for (const auto& [bit, name] : kBits) {
        if (!(errorStatus & bit)) continue;
        named |= bit;
        if (!text.empty()) text += ", ";
        text += name;
    }
    // Bits without a row are shown together as one hexadecimal number, after the names or alone,
    // so an unfamiliar error never reads as "ok".
    if (errorStatus & ~named) {
        char other[32];
        std::snprintf(other, sizeof other, "%s0x%08x", text.empty() ? "" : ", ", errorStatus & ~named);
        text += other;
    }
    return text.empty() ? "ok" : text;
}

std::string TimeText(const FILETIME& time)
{
    SYSTEMTIME parts{};
    if (!FileTimeToSystemTime(&time, &parts)) return "?";
    // The size covers the widest output: six 16-bit fields of five digits make 30, the separators
    // and " UTC" 9, and the terminator 1.
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth, parts.wDay,
                  parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

std::string KeyLinkText(PCCERT_CONTEXT certificate)
{
    const auto link = lz::GetKeyProviderInfo(certificate);
    if (!link) return "none";
    // The last part is found by trying to open the container, so building this text calls the
    // provider and does more than format the stored link.
    return "container \"" + lz::Utf16ToUtf8(link->containerName) + "\" of \"" + lz::Utf16ToUtf8(link->providerName) +
           "\" (type " + std::to_string(link->providerType) + ", key spec " + std::to_string(link->keySpec) + ")" +
           (link->providerName == LZ_TOKEN_PROV_W ? ", on a token" : "") +
           (KeyContainerMissing(certificate) ? ", container missing" : "");
}

// Tries to open the container the link names. A certificate without a link gives false, and so
// does any failure other than NTE_BAD_KEYSET, because a provider that cannot be reached does not
// show that the container is gone.
bool KeyContainerMissing(PCCERT_CONTEXT certificate)
{
    const auto link = lz::GetKeyProviderInfo(certificate);
    if (!link) return false;
    lz::ProviderPtr provider;
    // CRYPT_SILENT keeps the provider from asking the user anything. Of the link's flags only the
    // machine keyset bit is passed on, so that the search looks in the location the key was linked
    // from.
    if (CryptAcquireContextW(provider.put(), link->containerName.c_str(), link->providerName.c_str(),
                             link->providerType, CRYPT_SILENT | (link->flags & CRYPT_MACHINE_KEYSET)))
        return false;
    return GetLastError() == static_cast<DWORD>(NTE_BAD_KEYSET);
}

std::string KeyUsageText(PCCERT_CONTEXT certificate)
{
    // Usage bits are counted from the top bit of the first byte, so the ninth, decipherOnly, is
    // the top bit of the second. A first byte of 0x06 gives "keyCertSign, cRLSign".
    static constexpr struct {
        int byte;
        BYTE bit;
        const char* name;
    } kBits[] = {{0, 0x80, "digitalSignature"}, {0, 0x40, "nonRepudiation"}, {0, 0x20, "keyEncipherment"},
                 {0, 0x10, "dataEncipherment"}, {0, 0x08, "keyAgreement"},   {0, 0x04, "keyCertSign"},
                 {0, 0x02, "cRLSign"},          {0, 0x01, "encipherOnly"},   {1, 0x80, "decipherOnly"}};
    BYTE usage[2] = {};
    // "not stated" means the call gave no usage at all; "none" below means it gave one with none
    // of the named bits set.
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate->pCertInfo, usage, 2))
        return "not stated";
    std::string text;
    for (const auto& bit : kBits)
        if (usage[bit.byte] & bit.bit) text += (text.empty() ? "" : ", ") + std::string(bit.name);
    return text.empty() ? "none" : text;
}

namespace {

// A UTF-16 text property with its terminator, as the stores keep it.
std::string TextProperty(PCCERT_CONTEXT certificate, DWORD id)
{
    const auto value = lz::GetCertificateProperty(certificate, id);
    // Fewer than two bytes cannot hold one UTF-16 unit, so the property counts as absent.
    if (!value || value->size() < 2) return {};
    std::u16string name(value->size() / 2, u'\0');
    // Each unit is put together from its low byte and then its high byte, which depends neither on
    // alignment nor on the byte order of the host: 2D 4E becomes U+4E2D. An odd last byte was
    // already left out by the division.
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char16_t>((*value)[2 * i] | ((*value)[2 * i + 1] << 8));
    // Without this cut the stored terminator would become part of the string.
    if (const auto end = name.find(u'\0'); end != std::u16string::npos) name.resize(end);
    return lz::Utf16ToUtf8(name);
}

} // namespace

std::string FriendlyName(PCCERT_CONTEXT certificate) { return TextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID); }

std::string SystemAnchorSource(PCCERT_CONTEXT certificate)
{
    return TextProperty(certificate, LZ_SYSTEM_ANCHOR_PROP_ID);
}

std::string PemText(PCCERT_CONTEXT certificate)
{
    lz::BioPtr out(BIO_new(BIO_s_mem()));
    // The encoded bytes are wrapped as they are, not parsed and encoded again, so the block holds
    // exactly the certificate of the context. The empty string means no header lines.
    if (!PEM_write_bio(out.get(), "CERTIFICATE", "", certificate->pbCertEncoded,
                       static_cast<long>(certificate->cbCertEncoded)))
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// The words fit work on certificate stores: a file not found, for example, is reported as a
// missing store. The name and number always follow, so a value without words of its own can still
// be told apart.
std::string ErrorText(DWORD error)
{
    const char* words = "error";
    switch (error) {
    case ERROR_ACCESS_DENIED: words = "access denied"; break;
    case ERROR_FILE_NOT_FOUND: words = "no such store"; break;
    case ERROR_PATH_NOT_FOUND: words = "the folder of the stores is missing"; break;
    case ERROR_BUSY: words = "the store is busy"; break;
    case ERROR_INVALID_DATA: words = "the store's database is damaged"; break;
    case CRYPT_E_NOT_FOUND: words = "not found"; break;
    case CRYPT_E_EXISTS: words = "already in the store"; break;
    case CRYPT_E_ASN1_EOD: words = "the certificate ends early"; break;
    case CRYPT_E_ASN1_BADTAG:
    case CRYPT_E_ASN1_CORRUPT: words = "not a certificate"; break;
    case static_cast<DWORD>(E_INVALIDARG): words = "invalid argument"; break;
    case CRYPT_E_HASH_VALUE: words = "the content is not what was signed"; break;
    case NTE_BAD_SIGNATURE: words = "the signature is not the signer's"; break;
    case CRYPT_E_NO_DECRYPT_CERT: words = "no certificate of MY with its key is a recipient"; break;
    case CRYPT_E_NO_KEY_PROPERTY: words = "the certificate has no key link"; break;
    default: break;
    }
    return std::string(words) + ": " + lz::ErrorNameAndNumber(error);
}

} // namespace lzcert
