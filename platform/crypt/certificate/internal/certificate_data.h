// One parsed certificate: its DER bytes, OpenSSL's X509 and the CERT_INFO view that
// points into them. Immutable; every copy of the certificate in any store shares it.
#pragma once

#include "platform/crypt/certificate/certificate.h"
#include "platform/crypt/internal/openssl_handles.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

class CertificateData {
public:
    // Parses the DER element at the start of bytes. Null with error set to the
    // platform's value when it is not a certificate.
    static std::shared_ptr<const CertificateData> Parse(std::span<const BYTE> bytes, DWORD& error);

    CertificateData(const CertificateData&) = delete;
    CertificateData& operator=(const CertificateData&) = delete;

    std::span<const BYTE> Der() const { return der_; }
    X509* Certificate() const { return x509_.get(); }
    const CERT_INFO& Info() const { return info_; }
    const Sha1Digest& Sha1() const { return sha1_; }

private:
    CertificateData() = default;
    bool Fill();

    std::vector<BYTE> der_;
    X509Ptr x509_;
    Sha1Digest sha1_{};
    CERT_INFO info_{};
    // What info_ points at.
    std::vector<BYTE> serial_;
    std::string signatureAlgorithm_;
    std::vector<BYTE> signatureParameters_;
    std::vector<BYTE> issuer_;
    std::vector<BYTE> subject_;
    std::string keyAlgorithm_;
    std::vector<BYTE> keyParameters_;
    std::vector<BYTE> publicKey_;
    std::vector<BYTE> issuerUniqueId_;
    std::vector<BYTE> subjectUniqueId_;
    std::vector<std::string> extensionIds_;
    std::vector<std::vector<BYTE>> extensionValues_;
    std::vector<CERT_EXTENSION> extensions_;
};

} // namespace lz::crypt
