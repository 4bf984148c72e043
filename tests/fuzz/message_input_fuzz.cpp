// What lzcert verify-signature and decrypt read from a user: PEM, bare Base64 or
// DER. Any input gives bytes or a message; the bytes it gives come back the same
// when they are handed in again as Base64 and as PEM.
#include "tools/lzcert/message_input.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>

namespace {

std::string Base64(const std::string& der)
{
    std::string text(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void ExpectSame(const std::string& given, const std::string& der)
{
    std::string again;
    std::string error;
    if (!lzcert::DecodeMessageBytes(given, "again", again, error) || again != der) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string der;
    std::string error;
    const std::string given(reinterpret_cast<const char*>(data), size);
    if (!lzcert::DecodeMessageBytes(given, "input", der, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (der.empty()) return 0; // an empty input is taken as empty DER, and has no Base64 form to check
    const std::string base64 = Base64(der);
    ExpectSame(base64, der);
    std::string pem = "-----BEGIN PKCS7-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
    ExpectSame(pem + "-----END PKCS7-----\n", der);
    return 0;
}
