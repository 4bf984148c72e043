#include "certificate_file.h"

#include "platform/base/openssl_handles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace lzcert {

namespace {

std::vector<std::uint8_t> Der(X509* certificate)
{
    lz::OpenSslBytes der;
    const int length = i2d_X509(certificate, der.put());
    if (length <= 0) return {};
    return std::vector<std::uint8_t>(der.get(), der.get() + length);
}

} // namespace

bool ReadCertificateFile(const std::string& path, std::vector<std::vector<std::uint8_t>>& certificates,
                         std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (contents.find("-----BEGIN ") == std::string::npos) {
        // DER: the platform takes the certificate at the start and checks it.
        if (contents.empty()) {
            error = path + " is empty";
            return false;
        }
        certificates.emplace_back(contents.begin(), contents.end());
        return true;
    }
    lz::BioPtr bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    while (true) {
        lz::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        certificates.push_back(Der(certificate.get()));
    }
    // The loop ends at the end of the text (no more blocks) or at a broken block.
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
        error = path + ": a PEM certificate block cannot be decoded";
        return false;
    }
    if (certificates.empty()) {
        error = path + " holds no CERTIFICATE block";
        return false;
    }
    return true;
}

} // namespace lzcert
