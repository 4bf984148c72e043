/*
 * Encodes certificates, revocation lists and names as DER from plain descriptions, and damages an
 * element inside an encoded message. Each builder fills an OpenSSL object, signs it where it is a
 * certificate or list, and encodes it last, with names and serial numbers going through shared
 * helpers. Keys come from a small set cached for the life of the process, so separately made
 * certificates can refer to the same issuer key. A failed OpenSSL step that is checked throws with
 * the name of that step.
 */
#include "tests/support/test_certificates.h"

#include "platform/base/openssl_handles.h"
#include "tests/support/openssl_der.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace lz::test {

namespace {

using lz::X509Ptr;
using NamePtr = lz::X509NamePtr;
using IntegerPtr = lz::Asn1IntegerPtr;
using ExtensionPtr = lz::X509ExtensionPtr;

void Check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(what);
}

NamePtr BuildName(const Name& attributes)
{
    NamePtr name(X509_NAME_new());
    for (const auto& a : attributes) {
        // The first -1 appends the entry at the end. The last argument places it: 0 starts a new
        // relative name, -1 joins the previous one, so CN followed by OU with sameSet gives one
        // relative name of two attributes.
        Check(X509_NAME_add_entry_by_txt(name.get(), a.type.c_str(), a.stringType,
                                         reinterpret_cast<const unsigned char*>(a.value.data()),
                                         static_cast<int>(a.value.size()), -1, a.sameSet ? -1 : 0) == 1,
              "name attribute");
    }
    return name;
}

IntegerPtr Serial(const std::vector<std::uint8_t>& content)
{
    // Wraps the content bytes in an INTEGER header as they stand: {0x2a} becomes 02 01 2a. The
    // one-byte length limits the content to 127 bytes, empty content is rejected by the decoder,
    // and a first byte of 0x80 or more makes the number negative.
    std::vector<std::uint8_t> der{0x02, static_cast<std::uint8_t>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    const unsigned char* p = der.data();
    IntegerPtr serial(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size())));
    Check(serial != nullptr, "serial");
    return serial;
}

} // namespace

EVP_PKEY* TestKey(int index)
{
    // Keys are made on first use and owned by this array, so callers must not free them. Indexes
    // wrap, so 5 gives the same key as 1; a negative index is not allowed.
    static EVP_PKEY* keys[4] = {};
    EVP_PKEY*& key = keys[index % 4];
    if (!key) key = EVP_EC_gen("P-256");
    Check(key != nullptr, "key");
    return key;
}

std::vector<std::uint8_t> MakeCertificate(const CertificateSpec& spec)
{
    EVP_PKEY* key = spec.key ? spec.key : TestKey(0);
    // The signing key and the issuer name default independently: an issuer without a signer gives
    // a certificate that names another issuer but is signed with its own key.
    EVP_PKEY* signer = spec.signer ? spec.signer : key;
    X509Ptr x(X509_new());
    // The field counts from zero, so 2 means version 3, which extensions require.
    Check(X509_set_version(x.get(), 2) == 1, "version");
    Check(X509_set_serialNumber(x.get(), Serial(spec.serial).get()) == 1, "serial");
    Check(X509_set_subject_name(x.get(), BuildName(spec.subject).get()) == 1, "subject");
    Check(X509_set_issuer_name(x.get(), BuildName(spec.issuer.value_or(spec.subject)).get()) == 1, "issuer");
    // ASN1_TIME_set picks the encoding by year: UTCTime through 2049, GeneralizedTime from 2050,
    // so the default notAfter in 2100 uses the latter.
    Check(ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(spec.notBefore)) != nullptr, "notBefore");
    Check(ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(spec.notAfter)) != nullptr, "notAfter");
    Check(X509_set_pubkey(x.get(), key) == 1, "key");
    for (const auto& [extensionName, value] : spec.extensions) {
        X509V3_CTX context;
        X509V3_set_ctx(&context, nullptr, x.get(), nullptr, nullptr, 0);
        ExtensionPtr extension(X509V3_EXT_nconf(nullptr, &context, extensionName.c_str(), value.c_str()));
        // X509_add_ext stores a copy, so the extension made here is still freed by its own
        // pointer.
        Check(extension && X509_add_ext(x.get(), extension.get(), -1) == 1, "extension");
    }
    if (!spec.keyUsage.empty()) {
        ExtensionPtr usage(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, spec.keyUsage.c_str()));
        Check(usage && X509_add_ext(x.get(), usage.get(), -1) == 1, "key usage");
    }
    if (spec.subjectKeyId) {
        // "hash" digests the public key of the certificate in this context, so X509_set_pubkey
        // must already have run.
        X509V3_CTX context;
        X509V3_set_ctx(&context, nullptr, x.get(), nullptr, nullptr, 0);
        ExtensionPtr keyId(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_key_identifier, "hash"));
        Check(keyId && X509_add_ext(x.get(), keyId.get(), -1) == 1, "subject key identifier");
    }
    // X509_add_ext does not look for duplicates: use either this flag or a basicConstraints entry
    // in extensions, as CaSpec does, not both.
    if (spec.authority) {
        ExtensionPtr constraints(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE"));
        Check(constraints && X509_add_ext(x.get(), constraints.get(), -1) == 1, "basic constraints");
    }
    // The signature covers all fields set above, so nothing may change after it. Success is the
    // signature's size, hence the comparison with 0.
    Check(X509_sign(x.get(), signer, EVP_sha256()) > 0, "sign");
    std::vector<std::uint8_t> der = DerOf(i2d_X509, x.get());
    Check(!der.empty(), "encode");
    return der;
}

std::vector<std::uint8_t> MakeCertificate(const std::string& commonName, const std::string& issuer,
                                          std::uint8_t serial)
{
    CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    // Both keys stay at their default, so certificates of this short form share TestKey(0) and an
    // issued one verifies against its issuer's.
    if (!issuer.empty()) spec.issuer = Name{{"CN", issuer}};
    spec.serial = {serial};
    return MakeCertificate(spec);
}

std::vector<std::uint8_t> MakeCrl(const CrlSpec& spec)
{
    lz::X509CrlPtr crl(X509_CRL_new());
    // Here 1 means version 2.
    Check(X509_CRL_set_version(crl.get(), 1) == 1, "crl version");
    Check(X509_CRL_set_issuer_name(crl.get(), BuildName(spec.issuer).get()) == 1, "crl issuer");
    lz::Asn1TimePtr thisUpdate(ASN1_TIME_set(nullptr, static_cast<time_t>(spec.thisUpdate)));
    Check(thisUpdate && X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1, "this update");
    if (spec.nextUpdate) {
        lz::Asn1TimePtr nextUpdate(ASN1_TIME_set(nullptr, static_cast<time_t>(*spec.nextUpdate)));
        Check(nextUpdate && X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) == 1, "next update");
    }
    for (const auto& serial : spec.revoked) {
        // A plain pointer, because X509_CRL_add0_revoked takes ownership of the entry. The serial
        // number and date are copied into it, and each entry is dated with the list's own
        // thisUpdate.
        X509_REVOKED* entry = X509_REVOKED_new();
        Check(entry != nullptr, "revoked");
        X509_REVOKED_set_serialNumber(entry, Serial(serial).get());
        X509_REVOKED_set_revocationDate(entry, thisUpdate.get());
        Check(X509_CRL_add0_revoked(crl.get(), entry) == 1, "add revoked");
    }
    // Sorts the entries by serial number, so their encoded order can differ from spec.revoked; it
    // has to happen before signing.
    X509_CRL_sort(crl.get());
    Check(X509_CRL_sign(crl.get(), spec.signer ? spec.signer : TestKey(0), EVP_sha256()) > 0, "crl sign");
    std::vector<std::uint8_t> der = DerOf(i2d_X509_CRL, crl.get());
    Check(!der.empty(), "encode crl");
    return der;
}

std::vector<std::uint8_t> EncodeName(const Name& attributes)
{
    NamePtr name = BuildName(attributes);
    std::vector<std::uint8_t> der = DerOf(i2d_X509_NAME, name.get());
    Check(!der.empty(), "encode name");
    return der;
}

std::vector<std::uint8_t> WithGarbledElement(std::vector<std::uint8_t> message,
                                             const std::vector<std::uint8_t>& element)
{
    const auto at = std::search(message.begin(), message.end(), element.begin(), element.end());
    // An empty element would match at the very beginning, so it needs its own test.
    if (element.empty() || at == message.end()) return {};
    const unsigned char* contents = element.data();
    long length = 0;
    int tag = 0;
    int type = 0;
    // ASN1_get_object moves contents past the tag and length and sets 0x80 in its result on error.
    // For an element of 260 bytes starting 30 82 01 00 the header takes 4 bytes, so bytes 4 to 259
    // are overwritten and the header stays.
    Check(!(ASN1_get_object(&contents, &length, &tag, &type, static_cast<long>(element.size())) & 0x80),
          "element header");
    std::fill(at + (contents - element.data()), at + static_cast<std::ptrdiff_t>(element.size()), 0xAB);
    return message;
}

} // namespace lz::test
