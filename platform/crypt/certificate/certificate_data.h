// One certificate: its DER bytes and what stores keep beside them (hashes, names,
// serial number, validity), with OpenSSL's X509 and the CERT_INFO view parsed only
// when something asks for them. Immutable; every copy of the certificate in any
// store shares it.
#pragma once

#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

// The fields a store keeps in columns beside the DER, so that listing, filtering and
// finding read them instead of parsing.
struct CertificateSummary {
    Sha1Digest sha1{};
    Sha256Digest sha256{};
    std::vector<BYTE> subjectName; // DER
    std::vector<BYTE> issuerName;  // DER
    std::u16string subjectText;    // CERT_X500_NAME_STR, without the terminator
    std::u16string issuerText;
    std::vector<BYTE> serial; // least significant first, as CERT_INFO keeps it
    FILETIME notBefore{};
    FILETIME notAfter{};
};

// OpenSSL's certificate and the CERT_INFO that points into this object's own copies.
class ParsedCertificate {
public:
    // Null when the bytes are not a certificate; error receives the platform's value.
    static std::shared_ptr<const ParsedCertificate> Parse(std::span<const BYTE> der, DWORD& error);
    // An X509 another parse already made (a message's own certificate), shared as it
    // is. Null when its fields do not read.
    static std::shared_ptr<const ParsedCertificate> Adopt(X509* certificate, DWORD& error);
    // What a damaged row gives instead: no fields, and an X509 with nothing in it.
    static std::shared_ptr<const ParsedCertificate> Empty();
    ParsedCertificate(const ParsedCertificate&) = delete;
    ParsedCertificate& operator=(const ParsedCertificate&) = delete;

    X509* Certificate() const { return x509_.get(); }
    const CERT_INFO& Info() const { return info_; }

private:
    ParsedCertificate() = default;
    bool Fill();

    X509Ptr x509_;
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

class CertificateData {
public:
    // Parses the DER element at the start of bytes, unless the process's cache holds
    // its parse already. Null with error set to the platform's value when it is not
    // a certificate.
    static std::shared_ptr<const CertificateData> Parse(std::span<const BYTE> bytes, DWORD& error);
    // A certificate that another parse made (one carried by a message): its parse is
    // used, or the cache's when it holds one; nothing is parsed again.
    static std::shared_ptr<const CertificateData> FromX509(X509* certificate, DWORD& error);
    // A certificate as a store kept it: the bytes were checked when they were added,
    // so nothing is parsed until it is needed.
    static std::shared_ptr<const CertificateData> FromStored(std::vector<BYTE> der, CertificateSummary summary);

    CertificateData(const CertificateData&) = delete;
    CertificateData& operator=(const CertificateData&) = delete;

    std::span<const BYTE> Der() const { return der_; }
    const Sha1Digest& Sha1() const { return summary_.sha1; }
    const Sha256Digest& Sha256() const { return summary_.sha256; }
    const CertificateSummary& Summary() const { return summary_; }
    // Names in their DER form and the serial number, as CERT_INFO has them.
    CERT_NAME_BLOB SubjectName() const { return Name(summary_.subjectName, subjectAt_); }
    CERT_NAME_BLOB IssuerName() const { return Name(summary_.issuerName, issuerAt_); }
    CRYPT_INTEGER_BLOB SerialNumber() const { return Blob(summary_.serial); }

    // Parsed on first use, shared through the process's cache of parsed certificates.
    // Bytes that no longer parse (a damaged row) give an empty CERT_INFO and an empty X509.
    X509* Certificate() const { return Parsed().Certificate(); }
    const CERT_INFO& Info() const { return Parsed().Info(); }
    bool IsParsed() const;

private:
    CertificateData() = default;
    static CRYPT_DATA_BLOB Blob(const std::vector<BYTE>& bytes)
    {
        return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : const_cast<BYTE*>(bytes.data())};
    }
    const ParsedCertificate& Parsed() const;
    // The summary and the parse, shared through the cache, of a new object.
    void Complete(std::shared_ptr<const ParsedCertificate> parsed);
    // A name is a piece of the DER: kept as its place there when found, not as a copy.
    struct NameAt {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    static std::optional<NameAt> Locate(std::span<const BYTE> der, const std::vector<BYTE>& name);
    CERT_NAME_BLOB Name(const std::vector<BYTE>& copy, std::optional<NameAt> at) const
    {
        if (!at) return Blob(copy);
        return CRYPT_DATA_BLOB{at->size, const_cast<BYTE*>(der_.data()) + at->offset};
    }
    std::optional<NameAt> subjectAt_;
    std::optional<NameAt> issuerAt_;

    std::vector<BYTE> der_;
    CertificateSummary summary_;
    mutable std::once_flag parseOnce_;
    mutable std::shared_ptr<const ParsedCertificate> parsed_;
    mutable std::atomic<bool> parsedFlag_{false};
};

// The summary of a parsed certificate, texts included.
CertificateSummary Summarize(std::span<const BYTE> der, const ParsedCertificate& parsed);

} // namespace lz::crypt
