#include "certificate_file.h"

#include "platform/base/file_contents.h"
#include "platform/base/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace lzcert {

namespace {

// A DER file is a CRL when it parses as one; anything else goes to the platform as a
// certificate, which says what is wrong with it.
bool IsDerCrl(const std::string& contents)
{
    const auto* p = reinterpret_cast<const unsigned char*>(contents.data());
    const lz::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(contents.size())));
    ERR_clear_error();
    return static_cast<bool>(crl);
}

} // namespace

bool ReadObjectsFile(const std::string& path, FileObjects& objects, std::string& error)
{
    std::string contents;
    if (!lz::ReadFileContents(path, contents, error)) return false;
    if (contents.find("-----BEGIN ") == std::string::npos) {
        if (contents.empty()) {
            error = path + " is empty";
            return false;
        }
        (IsDerCrl(contents) ? objects.crls : objects.certificates).emplace_back(contents.begin(), contents.end());
        return true;
    }
    lz::BioPtr bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    while (true) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) != 1) break;
        const lz::OpenSslText name(rawName);
        const lz::OpenSslText header(rawHeader);
        const lz::OpenSslBytes data(rawData);
        const std::string kind = name.get();
        if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD)
            objects.certificates.emplace_back(data.get(), data.get() + length);
        else if (kind == PEM_STRING_X509_CRL)
            objects.crls.emplace_back(data.get(), data.get() + length);
    }
    // The loop ends at the end of the text (no more blocks) or at a broken block.
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
        error = path + ": a PEM block cannot be decoded";
        return false;
    }
    if (objects.certificates.empty() && objects.crls.empty()) {
        error = path + " holds no CERTIFICATE or X509 CRL block";
        return false;
    }
    return true;
}

} // namespace lzcert
