// RSAPrivateKey ::= SEQUENCE { version 0, n, e, d, p, q, dP, dQ, qInv } read into
// secure big numbers and imported as key data.
#include "platform/crypt/provider/internal/rsa_private_key.h"

#include "platform/crypt/asn1/der_header.h"

#include <array>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

namespace lz::crypt {
namespace {

using PkeyContextPtr = EvpPkeyContextPtr;

constexpr std::array<const char*, 8> kParameters = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

// One DER element at cursor, not past end: its content, the cursor moved behind it.
// Only definite lengths; a constructed element only when asked for.
bool NextElement(const unsigned char*& cursor, const unsigned char* end, int wantedTag, bool constructed,
                 std::span<const unsigned char>& content)
{
    DWORD error = 0;
    const auto header = ReadAsn1Header({cursor, static_cast<std::size_t>(end - cursor)}, error);
    if (!header || header->indefinite || header->constructed != constructed) return false;
    if (header->tag != wantedTag || header->tagClass != V_ASN1_UNIVERSAL) return false;
    content = {cursor + header->headerSize, header->contentSize};
    cursor += header->ElementSize();
    return true;
}

// A non-negative INTEGER in secure memory, so the number is cleared when freed.
BignumPtr SecureInteger(std::span<const unsigned char> content)
{
    if (content.empty() || (content[0] & 0x80)) return nullptr;
    BignumPtr number(BN_secure_new());
    if (!number || !BN_bin2bn(content.data(), static_cast<int>(content.size()), number.get())) return nullptr;
    return number;
}

} // namespace

EvpPkeyPtr DecodeRsaPrivateKey(std::span<const BYTE> der)
{
    const unsigned char* cursor = der.data();
    const unsigned char* const end = der.data() + der.size();
    std::span<const unsigned char> body;
    if (!NextElement(cursor, end, V_ASN1_SEQUENCE, true, body) || cursor != end) return nullptr;

    cursor = body.data();
    const unsigned char* const bodyEnd = body.data() + body.size();
    std::span<const unsigned char> version;
    if (!NextElement(cursor, bodyEnd, V_ASN1_INTEGER, false, version) || version.size() != 1 || version[0] != 0)
        return nullptr; // multi-prime keys take the general way
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    std::array<BignumPtr, kParameters.size()> numbers;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::span<const unsigned char> content;
        if (!NextElement(cursor, bodyEnd, V_ASN1_INTEGER, false, content)) return nullptr;
        numbers[i] = SecureInteger(content);
        if (!numbers[i] || !OSSL_PARAM_BLD_push_BN(build.get(), kParameters[i], numbers[i].get())) return nullptr;
    }
    if (cursor != bodyEnd) return nullptr;
    // Secure numbers put the values in the secure part, which OSSL_PARAM_free clears.
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return nullptr;
    return EvpPkeyPtr(key);
}

} // namespace lz::crypt
