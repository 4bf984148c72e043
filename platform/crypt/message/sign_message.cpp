// Signing a message with OpenSSL's PKCS#7 code while the private key stays in its
// provider: the structure is built around the certificate's public key, and the
// provider signs the content's hash into it.
#include "platform/crypt/message/message_signing.h"

#include "platform/crypt/asn1/der_header.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/message/internal/content_pieces.h"
#include "platform/crypt/message/message_streams.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/internal/signing_digests.h"
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <openssl/err.h>

using namespace lz::crypt;

namespace {

// The content of an attached message is lent to its OCTET STRING, not copied, and
// taken back before the structure goes.
class LentContent {
public:
    LentContent() = default;
    LentContent(const LentContent&) = delete;
    LentContent& operator=(const LentContent&) = delete;
    ~LentContent()
    {
        // ASN1_STRING_set0 would free the lent bytes.
        if (string_) {
            string_->data = nullptr;
            string_->length = 0;
        }
    }
    void Lend(ASN1_OCTET_STRING* string, const BYTE* bytes, DWORD size)
    {
        string_ = string;
        ASN1_STRING_set0(string_, const_cast<BYTE*>(bytes), static_cast<int>(size));
    }

private:
    ASN1_OCTET_STRING* string_ = nullptr;
};

bool SupportedParameters(const CRYPT_SIGN_MESSAGE_PARA* para, DWORD partCount, const BYTE* const* parts,
                         const DWORD* sizes, BOOL detached)
{
    if (!para || para->cbSize != sizeof(CRYPT_SIGN_MESSAGE_PARA)) return false;
    if (!(para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) || !para->pSigningCert || !para->HashAlgorithm.pszObjId)
        return false;
    if (para->cMsgCrl || para->cAuthAttr || para->cUnauthAttr || para->dwFlags) return false;
    if (para->dwInnerContentType != 0 && para->dwInnerContentType != CMSG_DATA) return false;
    if (para->cMsgCert && !para->rgpMsgCert) return false;
    for (DWORD i = 0; i < para->cMsgCert; ++i)
        if (!para->rgpMsgCert[i]) return false;
    // An attached message holds its content in one piece.
    if (!detached && partCount != 1) return false;
    if (partCount && (!parts || !sizes)) return false;
    for (DWORD i = 0; i < partCount; ++i)
        if (sizes[i] && !parts[i]) return false;
    return true;
}

// The message with its certificates, its signer and a signature of signatureSize
// zero bytes, ready to take the real one; an attached message's content slot is
// left empty for the caller to lend the content to.
Pkcs7Ptr BuildMessage(const CRYPT_SIGN_MESSAGE_PARA& para, const EVP_MD* digest, BOOL detached, DWORD signatureSize,
                      PKCS7_SIGNER_INFO*& signer)
{
    X509* signingCertificate = lz::CertificateX509(para.pSigningCert);
    EVP_PKEY* publicKey = X509_get0_pubkey(signingCertificate);
    if (!publicKey) return Failed<Pkcs7Ptr>(NTE_BAD_PUBLIC_KEY, nullptr);

    Pkcs7Ptr message(PKCS7_new());
    if (!message || !PKCS7_set_type(message.get(), NID_pkcs7_signed))
        return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    // Only the algorithms are taken from the public key; no signature is made here.
    Pkcs7SignerInfoPtr info(PKCS7_SIGNER_INFO_new());
    if (!info || PKCS7_SIGNER_INFO_set(info.get(), signingCertificate, publicKey, digest) != 1)
        return Failed<Pkcs7Ptr>(NTE_BAD_PUBLIC_KEY, nullptr);
    if (!PKCS7_add_signer(message.get(), info.get())) return Failed<Pkcs7Ptr>(CRYPT_E_MSG_ERROR, nullptr);
    signer = info.release();
    for (DWORD i = 0; i < para.cMsgCert; ++i)
        if (!PKCS7_add_certificate(message.get(), lz::CertificateX509(para.rgpMsgCert[i])))
            return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    if (!PKCS7_content_new(message.get(), NID_pkcs7_data))
        return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    if (detached && !PKCS7_set_detached(message.get(), 1)) return Failed<Pkcs7Ptr>(CRYPT_E_MSG_ERROR, nullptr);

    const std::vector<BYTE> placeholder(signatureSize, 0);
    if (!ASN1_STRING_set(signer->enc_digest, placeholder.data(), static_cast<int>(signatureSize)))
        return Failed<Pkcs7Ptr>(static_cast<DWORD>(E_OUTOFMEMORY), nullptr);
    return message;
}

// The certificate's key with a hash for the digest, and the size its signature will
// have, learnt without using the private key.
struct SignerKey {
    lz::ProviderPtr provider;
    lz::HashPtr hash;
    DWORD keySpec = 0;
    DWORD signatureSize = 0;
};

bool StartSigner(const CRYPT_SIGN_MESSAGE_PARA& para, const SigningDigest& digest, SignerKey& signer)
{
    // A key that is not the certificate's would make a signature nobody can check.
    HCRYPTPROV acquired = 0;
    if (!CryptAcquireCertificatePrivateKey(para.pSigningCert, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &acquired,
                                           &signer.keySpec, nullptr))
        return false;
    signer.provider.reset(acquired);
    return CryptCreateHash(signer.provider.get(), digest.algId, 0, 0, signer.hash.put()) &&
           CryptSignHashW(signer.hash.get(), signer.keySpec, nullptr, 0, nullptr, &signer.signatureSize);
}

BOOL SignMessage(const CRYPT_SIGN_MESSAGE_PARA& para, BOOL detached, DWORD partCount, const BYTE* const* parts,
                 const DWORD* sizes, BYTE* signedBlob, DWORD* signedBlobSize)
{
    const SigningDigest* digest = SigningDigestByOid(para.HashAlgorithm.pszObjId);
    if (!digest) return Failed<BOOL>(CRYPT_E_UNKNOWN_ALGO, FALSE);

    SignerKey key;
    if (!StartSigner(para, *digest, key)) return FALSE;
    lz::HashPtr& hash = key.hash;
    const DWORD keySpec = key.keySpec;
    const DWORD signatureSize = key.signatureSize;

    PKCS7_SIGNER_INFO* signer = nullptr;
    Pkcs7Ptr message = BuildMessage(para, digest->Md(), detached, signatureSize, signer);
    if (!message || !signer) return FALSE;
    // Given back before the message goes.
    LentContent lent;
    if (!detached) lent.Lend(message->d.sign->contents->d.data, parts[0], sizes[0]);
    const int size = i2d_PKCS7(message.get(), nullptr);
    if (size <= 0) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    if (!signedBlob) {
        *signedBlobSize = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*signedBlobSize < static_cast<DWORD>(size)) {
        *signedBlobSize = static_cast<DWORD>(size);
        return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
    }

    for (DWORD i = 0; i < partCount; ++i)
        if (!CryptHashData(hash.get(), parts[i], sizes[i], 0)) return FALSE;
    std::vector<BYTE> signature(signatureSize);
    DWORD written = signatureSize;
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &written)) return FALSE;
    signature.resize(written);
    // The provider gives the value least significant byte first.
    std::reverse(signature.begin(), signature.end());
    if (!ASN1_STRING_set(signer->enc_digest, signature.data(), static_cast<int>(written)))
        return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);

    const int finalSize = i2d_PKCS7(message.get(), nullptr);
    if (finalSize <= 0 || finalSize > size) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    unsigned char* out = signedBlob;
    if (i2d_PKCS7(message.get(), &out) != finalSize) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    *signedBlobSize = static_cast<DWORD>(finalSize);
    return TRUE;
}

using Bytes = std::vector<BYTE>;

template <typename Encode> Bytes Der(PKCS7* message, Encode encode)
{
    const int size = encode(message, nullptr);
    if (size <= 0) return {};
    Bytes der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    if (encode(message, &out) != size) return {};
    return der;
}

void PutLength(Bytes& out, std::uint64_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<BYTE>(length));
        return;
    }
    BYTE octets[8];
    int count = 0;
    for (std::uint64_t rest = length; rest; rest >>= 8) octets[count++] = static_cast<BYTE>(rest);
    out.push_back(static_cast<BYTE>(0x80 | count));
    while (count) out.push_back(octets[--count]);
}

// An attached message encoded with empty content, cut where the content goes: the
// headers of the six elements around it (ContentInfo, [0], SignedData, the inner
// ContentInfo, its [0] and the OCTET STRING) with the bytes between them, and the
// rest. Their lengths are those of an empty content until Grown says otherwise.
class AttachedLayout {
public:
    // False when the encoding is not the one this layout knows.
    bool Read(const Bytes& der)
    {
        der_ = &der;
        std::size_t at = 0;
        // ContentInfo, then its [0] after the type; SignedData inside it; the inner
        // ContentInfo after version and digest algorithms; its [0] after the type;
        // the OCTET STRING inside.
        const int childrenBefore[] = {0, 1, 0, 2, 1, 0};
        for (int level = 0; level < 6; ++level) {
            for (int skipped = 0; skipped < childrenBefore[level]; ++skipped) {
                const std::optional<Asn1Header> sibling = HeaderAt(at);
                if (!sibling || sibling->indefinite) return false;
                at += sibling->ElementSize();
            }
            const std::optional<Asn1Header> header = HeaderAt(at);
            // One identifier octet (a low tag number) and a definite length.
            if (!header || header->indefinite || header->tag >= 31) return false;
            levels_[static_cast<std::size_t>(level)] = {at, *header};
            at += header->headerSize;
        }
        const Asn1Header& content = levels_[5].header;
        return content.tagClass == V_ASN1_UNIVERSAL && content.tag == V_ASN1_OCTET_STRING && !content.constructed &&
               content.contentSize == 0;
    }
    // The bytes before the content, its lengths grown by contentSize.
    Bytes Head(std::uint64_t contentSize) const
    {
        std::array<std::uint64_t, 6> lengths{};
        std::uint64_t grownChild = contentSize; // how much the next level's element grew
        for (std::size_t level = 6; level-- > 0;) {
            const Asn1Header& header = levels_[level].header;
            lengths[level] = level == 5 ? contentSize : header.contentSize + grownChild;
            Bytes encoded;
            PutLength(encoded, lengths[level]);
            grownChild = 1 + encoded.size() + lengths[level] - header.ElementSize();
        }
        Bytes head;
        for (std::size_t level = 0; level < 6; ++level) {
            const std::size_t start = levels_[level].offset;
            head.push_back((*der_)[start]);
            PutLength(head, lengths[level]);
            const std::size_t after = start + levels_[level].header.headerSize;
            const std::size_t next = level < 5 ? levels_[level + 1].offset : after;
            head.insert(head.end(), der_->begin() + static_cast<std::ptrdiff_t>(after),
                        der_->begin() + static_cast<std::ptrdiff_t>(next));
        }
        return head;
    }
    // Where the empty content's encoding ends: what follows comes after the content.
    std::size_t ContentEnd() const { return levels_[5].offset + levels_[5].header.headerSize; }

private:
    std::optional<Asn1Header> HeaderAt(std::size_t at) const
    {
        if (at >= der_->size()) return std::nullopt;
        DWORD error = 0;
        return ReadAsn1Header(std::span<const BYTE>(*der_).subspan(at), error);
    }
    struct Level {
        std::size_t offset = 0;
        Asn1Header header;
    };
    const Bytes* der_ = nullptr;
    std::array<Level, 6> levels_{};
};

BOOL SignStream(const CRYPT_SIGN_MESSAGE_PARA& para, BOOL detached, std::uint64_t contentSize,
                const lz::MessageSource& source, const lz::MessageSink& sink)
{
    const SigningDigest* digest = SigningDigestByOid(para.HashAlgorithm.pszObjId);
    if (!digest) return Failed<BOOL>(CRYPT_E_UNKNOWN_ALGO, FALSE);
    // RSA signatures are as long as the modulus; the lengths before an attached
    // content depend on it.
    EVP_PKEY* publicKey = X509_get0_pubkey(lz::CertificateX509(para.pSigningCert));
    if (!detached && (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA))
        return Failed<BOOL>(ERROR_NOT_SUPPORTED, FALSE);

    SignerKey key;
    if (!StartSigner(para, *digest, key)) return FALSE;
    lz::HashPtr& hash = key.hash;
    const DWORD keySpec = key.keySpec;
    const DWORD signatureSize = key.signatureSize;

    PKCS7_SIGNER_INFO* signer = nullptr;
    Pkcs7Ptr message = BuildMessage(para, digest->Md(), detached, signatureSize, signer);
    if (!message || !signer) return FALSE;
    static const BYTE kNothing = 0;
    LentContent lent;
    if (!detached) lent.Lend(message->d.sign->contents->d.data, &kNothing, 0);

    AttachedLayout layout;
    Bytes before;
    if (!detached) {
        before = Der(message.get(), i2d_PKCS7);
        if (before.empty() || !layout.Read(before)) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
        const Bytes head = layout.Head(contentSize);
        if (!sink(head.data(), head.size())) return FALSE;
    }
    const bool read = ReadContentPieces(contentSize, source, [&](const BYTE* piece, std::size_t size) {
        return CryptHashData(hash.get(), piece, static_cast<DWORD>(size), 0) && (detached || sink(piece, size));
    });
    if (!read) return FALSE;

    Bytes signature(signatureSize);
    DWORD written = signatureSize;
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &written)) return FALSE;
    if (!detached && written != signatureSize) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    signature.resize(written);
    std::reverse(signature.begin(), signature.end());
    if (!ASN1_STRING_set(signer->enc_digest, signature.data(), static_cast<int>(written)))
        return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);

    const Bytes after = Der(message.get(), i2d_PKCS7);
    if (after.empty()) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    if (detached) return sink(after.data(), after.size()) ? TRUE : FALSE;
    // Only the signature changed, in place: the head already written still holds.
    const std::size_t end = layout.ContentEnd();
    if (after.size() != before.size() || std::memcmp(after.data(), before.data(), end) != 0)
        return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
    return sink(after.data() + end, after.size() - end) ? TRUE : FALSE;
}

} // namespace

namespace lz {

BOOL SignMessageStream(const CRYPT_SIGN_MESSAGE_PARA* para, BOOL detached, std::uint64_t contentSize,
                       const MessageSource& source, const MessageSink& sink)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        static const BYTE kPart = 0;
        const BYTE* parts[] = {&kPart};
        const DWORD sizes[] = {0};
        if (!source || !sink || !SupportedParameters(para, 1, parts, sizes, detached))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        ERR_clear_error();
        const BOOL signedOk = SignStream(*para, detached, contentSize, source, sink);
        ERR_clear_error();
        if (signedOk) SetLastError(ERROR_SUCCESS);
        return signedOk;
    });
}

} // namespace lz

extern "C" {

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA signPara, BOOL detachedSignature, DWORD toBeSignedCount,
                      const BYTE* const* toBeSigned, const DWORD* toBeSignedSizes, BYTE* signedBlob,
                      DWORD* signedBlobSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!signedBlobSize ||
            !SupportedParameters(signPara, toBeSignedCount, toBeSigned, toBeSignedSizes, detachedSignature))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (!detachedSignature && toBeSignedSizes[0] > static_cast<DWORD>(std::numeric_limits<int>::max()))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        ERR_clear_error();
        const BOOL signedOk = SignMessage(*signPara, detachedSignature, toBeSignedCount, toBeSigned, toBeSignedSizes,
                                          signedBlob, signedBlobSize);
        ERR_clear_error();
        if (signedOk) SetLastError(ERROR_SUCCESS);
        return signedOk;
    });
}

} // extern "C"
