// Recipients of enveloped messages for the tests: a certificate linked to a fresh
// key container, the same key and certificate as PEM files for the openssl command,
// and stores that hold them.
#pragma once

#include "platform/crypt/crypt.h"
#include "platform/crypt/message/message_envelope.h"
#include "tests/support/keys_fixture.h"

#include <string>
#include <vector>

namespace lz::test {

struct Recipient {
    std::u16string container;
    Bytes der;
    CertContextPtr certificate; // carries the key-provider link
    std::string keyPem;         // paths of PEM files
    std::string certificatePem;
};

// A 1024-bit exchange key pair in a new container and a certificate for it, issued
// by "CN=envelope authority" with the serial given.
Recipient MakeRecipient(const std::string& commonName, std::uint8_t serial, bool subjectKeyId = false);
// A memory store with a linked copy of each recipient's certificate.
CertStorePtr StoreOf(const std::vector<const Recipient*>& recipients);

// The stand-ins with the parameters of the module.
bool Encrypt(const std::vector<PCCERT_CONTEXT>& recipients, const Bytes& plain, Bytes& message,
             const char* algorithm = szOID_RSA_DES_EDE3_CBC);
bool Decrypt(HCERTSTORE store, const Bytes& message, Bytes& plain);

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

} // namespace lz::test
