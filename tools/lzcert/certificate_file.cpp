/*
 * Turns the bytes of a file or of standard input into DER blobs, appended to a FileObjects as
 * certificates or CRLs. The text "-----BEGIN " decides between two paths: without it the contents
 * are tried as PKCS#7, then as a CRL, and otherwise passed on as a certificate; with it the PEM
 * blocks are read one after another. Bundles from both paths go through the same helper, which
 * encodes their members back to DER. Failure is false with a message that names the source.
 */
#include "certificate_file.h"

#include "platform/base/file_contents.h"
#include "platform/base/openssl_handles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace lzcert {

namespace {

// A DER file is a CRL when it parses as one; anything else goes to the platform as a
// certificate, which says what is wrong with it.
bool IsDerCrl(const std::string& contents)
{
    // d2i_X509_CRL moves the pointer it is given, so it gets a copy. A failed parse is an ordinary
    // answer here, and its errors are taken off the OpenSSL queue afterwards.
    const auto* p = reinterpret_cast<const unsigned char*>(contents.data());
    const lz::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(contents.size())));
    ERR_clear_error();
    return static_cast<bool>(crl);
}

template <class T, int (*Encode)(const T*, unsigned char**)>
void AppendDer(const T* object, std::vector<std::vector<std::uint8_t>>& into)
{
    // A null pointer makes the i2d function allocate the buffer itself. It then belongs to this
    // function, and owned frees it once the bytes are copied.
    unsigned char* der = nullptr;
    const int length = Encode(object, &der);
    if (length <= 0) return;
    const lz::OpenSslBytes owned(der);
    into.emplace_back(der, der + length);
}

// The certificates and CRLs of a PKCS#7 bundle (signed data, as .p7b files are);
// false when the bytes are no PKCS#7 signed data.
bool AppendPkcs7(const unsigned char* bytes, std::size_t size, FileObjects& objects)
{
    const unsigned char* p = bytes;
    const lz::Pkcs7Ptr bundle(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
    ERR_clear_error();
    // The type is tested before d.sign is read, because d is a union whose valid member depends on
    // the type.
    if (!bundle || !PKCS7_type_is_signed(bundle.get()) || !bundle->d.sign) return false;
    const STACK_OF(X509)* certificates = bundle->d.sign->cert;
    // A bundle may have no certificates or no CRLs at all. The stack is then null, its count is -1
    // and the loop does not run.
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        AppendDer<X509, i2d_X509>(sk_X509_value(certificates, i), objects.certificates);
    const STACK_OF(X509_CRL)* crls = bundle->d.sign->crl;
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i)
        AppendDer<X509_CRL, i2d_X509_CRL>(sk_X509_CRL_value(crls, i), objects.crls);
    return true;
}

} // namespace

bool ReadObjectsFile(const std::string& path, FileObjects& objects, std::string& error)
{
    std::string contents;
    if (!lz::ReadFileContents(path, contents, error, true)) return false;
    return ParseObjects(contents, path == "-" ? "standard input" : path, objects, error);
}

bool ParseObjects(const std::string& contents, const std::string& path, FileObjects& objects, std::string& error)
{
    // The checks for an empty result look at the whole of objects, so it should come in empty for
    // them to speak about this input. On failure it may already hold what was read before the
    // error.
    if (contents.find("-----BEGIN ") == std::string::npos) {
        if (contents.empty()) {
            error = path + " is empty";
            return false;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(contents.data());
        if (AppendPkcs7(bytes, contents.size(), objects)) {
            if (objects.certificates.empty() && objects.crls.empty()) {
                error = path + " is a PKCS#7 bundle without certificates or CRLs";
                return false;
            }
            return true;
        }
        (IsDerCrl(contents) ? objects.crls : objects.certificates).emplace_back(contents.begin(), contents.end());
        return true;
    }
    // The BIO reads contents in place without copying, so the string must outlive it.
    lz::BioPtr bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    while (true) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) != 1) break;
        // The three buffers get owners right after the read, so that they are freed on the early
        // return below too.
        const lz::OpenSslText name(rawName);
        const lz::OpenSslText header(rawHeader);
        const lz::OpenSslBytes data(rawData);
        const std::string kind = name.get();
        if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD)
            objects.certificates.emplace_back(data.get(), data.get() + length);
        else if (kind == PEM_STRING_X509_CRL)
            objects.crls.emplace_back(data.get(), data.get() + length);
        else if (kind == PEM_STRING_PKCS7 &&
                 !AppendPkcs7(data.get(), static_cast<std::size_t>(length), objects)) {
            error = path + ": a PKCS7 block is no PKCS#7 bundle";
            return false;
        }
    }
    // The loop ends at the end of the text (no more blocks) or at a broken block.
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    // Running out of blocks is itself reported as an error, PEM_R_NO_START_LINE, and that is the
    // normal end. Another reason, such as bad base64 in the second of two blocks, fails the whole
    // input although the first block was read.
    if (ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
        error = path + ": a PEM block cannot be decoded";
        return false;
    }
    if (objects.certificates.empty() && objects.crls.empty()) {
        error = path + " holds no CERTIFICATE, X509 CRL or PKCS7 block";
        return false;
    }
    return true;
}

} // namespace lzcert
