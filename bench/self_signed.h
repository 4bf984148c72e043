// The benchmarks' identities: a key's self-signed certificate.
#pragma once

#include "platform/base/openssl_handles.h"

#include <openssl/x509.h>

namespace lz::bench {

// CN=commonName, issued by itself with the serial given, valid from now for a day.
inline X509Ptr SelfSignedCertificate(EVP_PKEY* key, const char* commonName, long serial)
{
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_sign(certificate.get(), key, EVP_sha256());
    return certificate;
}

} // namespace lz::bench
