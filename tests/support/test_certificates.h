// Certificates and keys made for the tests with OpenSSL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

namespace lz::test {

struct NameAttribute {
    std::string type;  // "CN", "O", or a dotted identifier
    std::string value; // UTF-8
    int stringType = V_ASN1_UTF8STRING;
    bool sameSet = false; // joins the previous attribute's relative name
};
using Name = std::vector<NameAttribute>;

struct CertificateSpec {
    Name subject;
    std::optional<Name> issuer;          // self-issued when absent
    std::vector<std::uint8_t> serial{1}; // INTEGER content bytes, most significant first
    std::int64_t notBefore = 1293840000; // 2011-01-01 00:00:00 UTC
    std::int64_t notAfter = 4102444800;  // 2100-01-01
    std::string keyUsage;                // "digitalSignature,nonRepudiation"; none when empty
    bool subjectKeyId = false;           // a subject key identifier (the key's SHA-1)
    bool authority = false;              // basicConstraints critical, CA:TRUE
    EVP_PKEY* key = nullptr;             // subject key; a fixed test key when null
    EVP_PKEY* signer = nullptr;          // signing key; the subject key when null
    // Further extensions in openssl's configuration syntax, name or dotted identifier
    // first: {"basicConstraints", "critical,CA:TRUE"}, {"crlDistributionPoints", "URI:file:///x"}.
    std::vector<std::pair<std::string, std::string>> extensions;
};

// The DER of the certificate described.
std::vector<std::uint8_t> MakeCertificate(const CertificateSpec& spec);
// A short form: subject "CN=<commonName>", issued by "CN=<issuer>" (self-issued when empty).
std::vector<std::uint8_t> MakeCertificate(const std::string& commonName, const std::string& issuer = {},
                                          std::uint8_t serial = 1);
struct CrlSpec {
    Name issuer;
    EVP_PKEY* signer = nullptr;           // a fixed test key when null
    std::int64_t thisUpdate = 1293840000; // 2011-01-01
    std::optional<std::int64_t> nextUpdate = 4102444800;
    std::vector<std::vector<std::uint8_t>> revoked; // serial numbers, most significant first
};
// The DER of the revocation list described, version 2.
std::vector<std::uint8_t> MakeCrl(const CrlSpec& spec);

// The message with the contents of one of its elements (a certificate it carries)
// overwritten, so that the element is still a SEQUENCE of the same length but no
// longer a certificate. Empty when the element is not in the message.
std::vector<std::uint8_t> WithGarbledElement(std::vector<std::uint8_t> message,
                                             const std::vector<std::uint8_t>& element);

// The DER of the encoded name.
std::vector<std::uint8_t> EncodeName(const Name& name);
// One of a few P-256 keys, made once per process.
EVP_PKEY* TestKey(int index);

// An authority named name, with test key `key`, issued by issuer (self-issued when
// empty) and signed by test key `signer`.
inline CertificateSpec CaSpec(const std::string& name, const std::string& issuer, int key, int signer)
{
    CertificateSpec spec;
    spec.subject = {{"CN", name}};
    if (!issuer.empty()) spec.issuer = Name{{"CN", issuer}};
    spec.key = TestKey(key);
    spec.signer = TestKey(signer);
    spec.serial = {static_cast<std::uint8_t>(0x10 + key)};
    spec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign,cRLSign"}};
    return spec;
}

} // namespace lz::test
