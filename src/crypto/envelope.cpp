/*
 * Turns bytes into an enveloped message, turns such a message back into bytes, and writes a
 * message to a file as raw bytes or as text. Both conversions call the platform twice, first for a
 * size and then for the data, and leave the output buffer empty if the second call fails. The file
 * writer encodes in pieces of fixed size, so its working memory does not grow with the message.
 */
#include "src/crypto/envelope.h"

#include "platform/crypt/message/message_envelope.h"
#include "src/foundation/base64.h"
#include "src/foundation/file.h"
#include "src/foundation/hex.h"

#include <algorithm>
#include <vector>

namespace lz {

bool EncryptBytes(std::span<const PCCERT_CONTEXT> recipients, const ByteBuffer& bytes, ByteBuffer& message)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_DES_EDE3_CBC);
    const auto count = static_cast<DWORD>(recipients.size());
    DWORD size = 0;
    if (!CryptEncryptMessage(&para, count, recipients.data(), bytes.data(), bytes.size(), nullptr, &size))
        return false;
    message.allocate(size);
    if (!CryptEncryptMessage(&para, count, recipients.data(), bytes.data(), bytes.size(), message.data(), &size)) {
        message.clear();
        return false;
    }
    // The size from the first call may be an upper bound; the second call sets size to the bytes
    // really written, and the rest is cut off.
    message.resize(size);
    return true;
}

bool DecryptBytes(HCERTSTORE store, const ByteBuffer& bytes, ByteBuffer& plaintext)
{
    CRYPT_DECRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // The count and the pointer must agree: without a store the platform is given zero stores and
    // a null array.
    para.cCertStore = store ? 1 : 0;
    para.rghCertStore = store ? &store : nullptr;
    DWORD size = 0;
    if (!CryptDecryptMessage(&para, bytes.data(), bytes.size(), nullptr, &size, nullptr)) return false;
    plaintext.allocate(size);
    if (!CryptDecryptMessage(&para, bytes.data(), bytes.size(), plaintext.data(), &size, nullptr)) {
        plaintext.clear();
        return false;
    }
    // The padding of the cipher is gone from the plaintext, so it can be shorter than the size
    // first reported.
    plaintext.resize(size);
    return true;
}

void WriteMessageFile(const ByteBuffer& message, OptionFlags opt, std::string_view path)
{
    File file(path, "wb+");
    const bool base64 = (opt & option::OUTPUT_BASE64) != 0;
    // Base64 wins when both flags are set.
    const bool hex = !base64 && (opt & option::OUTPUT_HEX) != 0;
    if (!base64 && !hex) {
        if (file.write(message.data(), message.size()) != message.size()) file.raiseFailure("Failed to write file ");
        file.close();
        return;
    }
    // Whole groups of three bytes per piece, so the pieces' Base64 joins into the
    // whole message's.
    constexpr std::size_t kPiece = std::size_t{3} * 64 * 1024;
    // One buffer serves both encodings, so it takes the longer of the two lengths for a full
    // piece.
    std::vector<char> text(std::max(Base64EncodedLength(kPiece), HexEncodedLength(kPiece)));
    const std::span<const BYTE> bytes = message.bytes();
    for (std::size_t done = 0; done < bytes.size();) {
        // A message of 200000 bytes goes out as 196608 bytes and then 3392. In Base64 that is
        // 262144 characters without padding and then 4524 ending in one pad, so padding appears
        // only at the end. An empty message skips the loop and leaves an empty file.
        const std::span<const BYTE> piece = bytes.subspan(done, std::min(kPiece, bytes.size() - done));
        std::size_t length = 0;
        if (base64) {
            Base64EncodeInto(piece, text.data());
            length = Base64EncodedLength(piece.size());
        } else {
            HexEncodeInto(piece, text.data());
            length = HexEncodedLength(piece.size());
        }
        if (file.write(text.data(), length) != length) file.raiseFailure("Failed to write file ");
        done += piece.size();
    }
    file.close();
}

} // namespace lz
