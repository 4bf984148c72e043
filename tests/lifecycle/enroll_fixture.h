// Helpers of the enrollment tests: objects, error records, stores, records, and
// certificates issued with OpenSSL for the keys that requests carry.
#pragma once

#include "platform/com/comptr.h"
#include "platform/crypt/crypt.h"
#include "src/control/cert_enroll.h"
#include "tests/support/error_description.h"
#include "tests/support/keys_fixture.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lz::test {

ComPtr<CertEnroll> NewEnroll();

// createPKCS10 on the object, its Base64 result decoded; fails the test otherwise.
Bytes CreateRequest(CertEnroll& enroll);
// The DER public key information of a request, and its SHA-1 in lower-case hex.
Bytes RequestPublicKey(const Bytes& request);
std::string RecordHash(const Bytes& subjectPublicKeyInfo);
// The record's key of that hash below HKEY_CURRENT_USER.
std::string RecordPath(const std::string& hash);
bool RecordExists(const std::string& hash);

// An authority of the tests: its key and its self-signed certificate.
struct Authority {
    std::string name;
    EVP_PKEY* key; // one of the fixed test keys
    Bytes certificate;
};
Authority MakeRoot(const std::string& name, int keyIndex = 0);
// An intermediate authority issued by parent.
Authority MakeIntermediate(const std::string& name, const Authority& parent, int keyIndex = 1);
// The certificate for a request's public key, issued by the authority.
Bytes IssueForRequest(const Bytes& request, const Authority& issuer, long serial, const std::string& commonName);

// A certificates-only PKCS#7 signed-data message, in its DER and Base64 forms, and
// the certificates' order as OpenSSL reads the message back.
Bytes CertificatesMessage(const std::vector<Bytes>& certificates);
std::u16string Base64Text(const Bytes& bytes);
std::vector<Bytes> MessageOrder(const Bytes& message);

// Whether the current user's store holds the certificate, and the key link of
// the copy it holds.
bool StoreHolds(const char16_t* store, const Bytes& certificate);
std::optional<KeyProviderInfo> StoredLink(const char16_t* store, const Bytes& certificate);

} // namespace lz::test
