// The text forms of encoded X.500 names.
#include "platform/crypt/certificate/certificate_name.h"

#include "platform/base/bstr.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>

namespace {

using lz::crypt::Asn1TypePtr;
using lz::crypt::OpenSslBytes;
using lz::crypt::X509NamePtr;

struct ShortName {
    int nid;
    const char16_t* text;
};
// Types missing here get the "OID." form. OpenSSL's own short names cannot replace the table: it
// has "ST" for the state and "GN" for the given name, where this text needs "S" and "G".
constexpr ShortName kShortNames[] = {
    {NID_commonName, u"CN"},
    {NID_localityName, u"L"},
    {NID_organizationName, u"O"},
    {NID_organizationalUnitName, u"OU"},
    {NID_countryName, u"C"},
    {NID_stateOrProvinceName, u"S"},
    {NID_streetAddress, u"STREET"},
    {NID_title, u"T"},
    {NID_givenName, u"G"},
    {NID_initials, u"I"},
    {NID_surname, u"SN"},
    {NID_pkcs9_emailAddress, u"E"},
    {NID_domainComponent, u"DC"},
    {NID_serialNumber, u"SERIALNUMBER"},
};

std::u16string Dotted(const ASN1_OBJECT* object)
{
    char text[128];
    // The last argument forces digits even for types OpenSSL has a name for. The result is the
    // full length needed, so 128 or more means the text was cut, and no text is returned rather
    // than a wrong identifier.
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return u"";
    return std::u16string(text, text + length);
}

std::u16string TypeName(const ASN1_OBJECT* object, DWORD stringType)
{
    if (stringType == CERT_OID_NAME_STR) return Dotted(object);
    // A type unknown to OpenSSL gives NID_undef, which matches no row and falls through to the
    // dotted form.
    const int nid = OBJ_obj2nid(object);
    for (const ShortName& name : kShortNames)
        if (name.nid == nid) return name.text;
    return u"OID." + Dotted(object);
}

bool IsText(int type)
{
    switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
        return true;
    default:
        return false;
    }
}

// "#" and the hex of the value's whole DER, for values that are not texts.
std::u16string EncodedValue(const ASN1_STRING* value)
{
    Asn1TypePtr any(ASN1_TYPE_new());
    // The wrapper takes its own copy of the value and lets the encoder write tag and length too:
    // an OCTET STRING of 01 02 becomes "#04020102".
    if (!any || !ASN1_TYPE_set1(any.get(), ASN1_STRING_type(value), value)) return u"#";
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_TYPE(any.get(), &der);
    OpenSslBytes owned(der);
    std::u16string text = u"#";
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int i = 0; i < length; ++i) {
        text += kDigits[der[i] >> 4];
        text += kDigits[der[i] & 0x0F];
    }
    return text;
}

bool NeedsQuotes(const std::u16string& value)
{
    // Tested first because front and back need at least one character. An empty value is shown as
    // CN="".
    if (value.empty()) return true;
    if (value.front() == u' ' || value.back() == u' ') return true;
    return value.find_first_of(u",+=\"<>#;\r\n") != std::u16string::npos;
}

std::u16string ValueText(const ASN1_STRING* value, DWORD flags)
{
    if (!IsText(ASN1_STRING_type(value))) return EncodedValue(value);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    // A value can carry a text type and still hold bytes that do not convert; it is then shown in
    // hex instead of being lost.
    if (length < 0) {
        ERR_clear_error();
        return EncodedValue(value);
    }
    OpenSslBytes owned(utf8);
    // The length is passed along, so a NUL inside the value does not end the view early.
    std::u16string text = lz::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(utf8), length));
    if ((flags & CERT_NAME_STR_NO_QUOTING_FLAG) || !NeedsQuotes(text)) return text;
    std::u16string quoted = u"\"";
    for (char16_t c : text) {
        // With quoting off, this doubling is skipped as well. Otherwise a"b comes out as "a""b".
        if (c == u'"') quoted += u'"';
        quoted += c;
    }
    return quoted + u'"';
}

} // namespace

namespace lz {

std::u16string NameToString(const CERT_NAME_BLOB& name, DWORD stringType)
{
    // The low 16 bits choose the form and the rest are flags: 0x02000003 is the X.500 form,
    // reversed. A form other than 1 or 2 is treated as X.500.
    const DWORD format = stringType & 0xFFFF;
    const DWORD flags = stringType & ~0xFFFFu;
    const unsigned char* p = name.pbData;
    // A blob of size 0 skips the decoder and ends like an undecodable name, with the last error
    // set.
    X509NamePtr parsed(name.cbData ? d2i_X509_NAME(nullptr, &p, static_cast<long>(name.cbData)) : nullptr);
    if (!parsed) {
        ERR_clear_error();
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return u"";
    }

    // Relative names in encoded order, each the list of its attribute texts.
    std::vector<std::vector<std::u16string>> names;
    int currentSet = -1;
    const int count = X509_NAME_entry_count(parsed.get());
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(parsed.get(), i);
        // Entries with the same set number form one relative name: set numbers 0, 1, 1, 2 give
        // three groups, the second with two attributes.
        if (names.empty() || X509_NAME_ENTRY_set(entry) != currentSet) {
            names.emplace_back();
            currentSet = X509_NAME_ENTRY_set(entry);
        }
        std::u16string attribute;
        if (format != CERT_SIMPLE_NAME_STR)
            attribute = TypeName(X509_NAME_ENTRY_get_object(entry), format) + u"=";
        attribute += ValueText(X509_NAME_ENTRY_get_data(entry), flags);
        names.back().push_back(std::move(attribute));
    }
    // Only the relative names change places; attributes within one keep their order.
    if (flags & CERT_NAME_STR_REVERSE_FLAG) std::reverse(names.begin(), names.end());

    // Semicolon wins over line break when both flags are set. The comma is the default, so its
    // flag needs no test.
    const std::u16string between = (flags & CERT_NAME_STR_SEMICOLON_FLAG) ? u"; "
                                 : (flags & CERT_NAME_STR_CRLF_FLAG)      ? u"\r\n"
                                                                          : u", ";
    const std::u16string within = (flags & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
    std::u16string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += between;
        for (std::size_t j = 0; j < names[i].size(); ++j) {
            if (j) text += within;
            text += names[i][j];
        }
    }
    return text;
}

} // namespace lz

extern "C" {

DWORD CertNameToStrW(DWORD, const CERT_NAME_BLOB* name, DWORD stringType, LPWSTR text, DWORD size)
{
    return lz::crypt::Guarded<DWORD>(0, [&]() -> DWORD {
        // A null name counts as the empty text, so needed is 1, and the last error is not touched.
        const std::u16string whole = name ? lz::NameToString(*name, stringType) : std::u16string();
        const auto needed = static_cast<DWORD>(whole.size() + 1);
        if (!text || size == 0) return needed;
        // At least 1, since size is not 0 here, so written - 1 cannot wrap. With 10 characters and
        // size 5, needed is 11 and written 5: four characters are copied, the NUL goes to index 4,
        // and 5 is returned.
        const DWORD written = std::min(needed, size);
        std::memcpy(text, whole.data(), (written - 1) * sizeof(char16_t));
        text[written - 1] = u'\0';
        return written;
    });
}

} // extern "C"
