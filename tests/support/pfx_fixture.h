// What the PKCS#12 tests share: RSA identities, certificates linked to key
// containers, PKCS#12 files made by OpenSSL's API and by the openssl command.
#pragma once

#include "platform/crypt/handles.h"
#include "tests/support/keys_fixture.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <string>
#include <vector>

namespace lz::test {

// An RSA key pair and a certificate of it with subject "CN=<commonName>", issued by
// "CN=<issuer>" and signed with signer (self-signed when both are absent).
struct RsaIdentity {
    PkeyPtr key;
    Bytes certificate;
};
RsaIdentity MakeRsaIdentity(const std::string& commonName, const std::string& issuer = {}, EVP_PKEY* signer = nullptr,
                            int bits = 1024);

// A certificate whose key pair sits in a new container of the current user
// (exportable or not), linked to it under the provider name given; the context is
// in a memory store of its own.
struct LinkedCertificate {
    std::u16string container;
    CertContextPtr certificate;
};
LinkedCertificate MakeLinkedCertificate(const std::string& commonName, bool exportable,
                                        const char16_t* provider = MS_STRONG_PROV_W);

// A file made with PKCS12_create: the key (may be null) with its certificate and
// further certificates, under the password (null: absent).
struct PfxSpec {
    EVP_PKEY* key = nullptr;
    Bytes certificate;
    std::vector<Bytes> others;
    const char* password = "secret";
    int keyCipher = NID_aes_256_cbc;
    int certificateCipher = NID_aes_256_cbc;
    int iterations = 2048;
    int macIterations = 2048;
};
Bytes MakePfx(const PfxSpec& spec);

// The file that `openssl pkcs12 -export` makes of the key and certificate with the
// password and the further options ("-legacy", ...).
Bytes OpensslPfx(EVP_PKEY* key, const Bytes& certificate, const std::string& password, const std::string& options = {});

// The key containers of the current user.
std::size_t ContainerCount();

// The certificates of a store as contexts, in store order.
std::vector<CertContextPtr> CertificatesOf(HCERTSTORE store);

} // namespace lz::test
