/*
 * Turns what a user hands over, in one of three forms, into DER bytes. The tests run in a fixed
 * order: a PEM marker first, then text made only of Base64 characters and blanks, and whatever is
 * left is passed on untouched as DER. No DER structure is checked here, so a true result means
 * decoded, not well formed.
 */
#include "message_input.h"

#include "platform/base/openssl_handles.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <limits>

namespace lzcert {

// A message as the user gave it: PEM (any label), bare Base64 or DER.
bool DecodeMessageBytes(std::string given, const std::string& name, std::string& der, std::string& error)
{
    // The limit is half as much again as kLargestContent, 1,610,612,736 bytes: room for Base64's
    // four characters per three bytes, and still below the int maximum that the cast for
    // BIO_new_mem_buf needs.
    if (given.size() > kLargestContent + kLargestContent / 2) {
        error = name + " is too large for one message";
        return false;
    }
    if (given.find("-----BEGIN ") != std::string::npos) {
        const lz::BioPtr bio(BIO_new_mem_buf(given.data(), static_cast<int>(given.size())));
        char* label = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long size = 0;
        if (!bio || PEM_read_bio(bio.get(), &label, &header, &data, &size) != 1) {
            error = name + ": not a readable PEM block";
            return false;
        }
        der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        OPENSSL_free(label);
        OPENSSL_free(header);
        OPENSSL_free(data);
        return true;
    }
    std::string base64;
    // Empty input is not textual and comes back as empty DER with true.
    bool textual = !given.empty();
    for (const char c : given) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/' || c == '=';
        if (!alphabet) {
            textual = false;
            break;
        }
        base64 += c;
    }
    if (!textual) {
        der = std::move(given);
        return true;
    }
    if (base64.size() % 4 != 0 || base64.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        error = name + ": not Base64, PEM or DER";
        return false;
    }
    der.resize(base64.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                        reinterpret_cast<const unsigned char*>(base64.data()),
                                        static_cast<int>(base64.size()));
    if (decoded < 0) {
        error = name + ": not Base64, PEM or DER";
        return false;
    }
    // EVP_DecodeBlock counts the padding as bytes.
    std::size_t padding = 0;
    // For example, TQ== decodes to 3 bytes, two of them padding, which leaves the single byte M.
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '=' && padding < 2; ++it) ++padding;
    der.resize(static_cast<std::size_t>(decoded) - padding);
    return true;
}

} // namespace lzcert
