// A signer for the message tests: an RSA key pair in a fresh container and a
// certificate for it, linked to the container, under an intermediate and a root;
// and signers made by the openssl command, as a real peer signs.
#pragma once

#include "platform/crypt/handles.h"
#include "tests/support/keys_fixture.h"

#include <string>

namespace lz::test {

struct SigningChain {
    std::u16string container;
    Bytes rootDer, intermediateDer, signerDer;
    CertContextPtr root, intermediate, signer; // signer carries the key-provider link
};

// Root "CN=Signing Root" issues "CN=Signing CA", which issues "CN=<commonName>"
// (serial 0x2a) for a key pair of `bits` made in the container as its signature key.
SigningChain MakeSigningChain(const std::string& commonName, DWORD bits = 1024);

// A key and a self-signed certificate made by openssl in the scratch folder:
// <name>.key and <name>.pem; algorithm "rsa" or "ec". The DER of the certificate.
Bytes MakePeerSigner(const std::string& name, const std::string& algorithm);

// The certificate's thumbprint as openssl and lzcert write it.
std::string Sha1Hex(PCCERT_CONTEXT context);

} // namespace lz::test
