// PKCS#7 decoding as an authority's reply is read: the type, the content and every
// certificate the message carries.
#include "platform/crypt/crypt.h"
#include "platform/crypt/message/message_decode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Asks for the size first, then reads into a buffer of exactly that size, so that a write past the
// announced size shows up as a heap overrun under a sanitizer. The bytes are dropped, and a
// parameter the message lacks is passed over.
void ReadParam(HCRYPTMSG message, DWORD param, DWORD index)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(message, param, index, nullptr, &size)) return;
    std::vector<BYTE> bytes(size);
    CryptMsgGetParam(message, param, index, bytes.data(), &size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HCRYPTMSG message = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    if (!message) return 0;
    // Two updates, so a message split across calls is read like a whole one.
    const std::size_t half = size / 2;
    // Only the second call carries the final flag. Five bytes are fed as two and three; a single
    // byte as none and one.
    if (CryptMsgUpdate(message, data, static_cast<DWORD>(half), FALSE) &&
        CryptMsgUpdate(message, data + half, static_cast<DWORD>(size - half), TRUE)) {
        ReadParam(message, CMSG_TYPE_PARAM, 0);
        ReadParam(message, CMSG_CONTENT_PARAM, 0);
        ReadParam(message, CMSG_INNER_CONTENT_TYPE_PARAM, 0);
        DWORD count = 0;
        DWORD countSize = sizeof count;
        if (CryptMsgGetParam(message, CMSG_CERT_COUNT_PARAM, 0, &count, &countSize)) {
            // The count comes from the message itself, so the cap of 64 bounds the work for one
            // input.
            for (DWORD i = 0; i < count && i < 64; ++i) {
                ReadParam(message, CMSG_CERT_PARAM, i);
                // ReadParam discards what it reads, so the certificate is fetched again here to be
                // parsed as well.
                DWORD certSize = 0;
                if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, i, nullptr, &certSize)) continue;
                std::vector<BYTE> der(certSize);
                if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, i, der.data(), &certSize)) continue;
                if (PCCERT_CONTEXT context = CertCreateCertificateContext(kEncoding, der.data(), certSize))
                    CertFreeCertificateContext(context);
            }
        }
    }
    // Reached whether or not the updates succeeded, so a refused message is released too.
    CryptMsgClose(message);
    return 0;
}
