// Enveloping bytes for a list of recipients.
//
// The message is laid out before anything is encrypted: every part but the
// encrypted content is encoded on its own and framed with the lengths that
// OpenSSL computes, and the content is then encrypted straight into the caller's
// buffer behind them, or, streamed, handed to the sink a piece at a time. So the
// size call costs no encryption, and a large input is never held twice.
#include "platform/crypt/message/message_envelope.h"

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/message/internal/content_pieces.h"
#include "platform/crypt/message/message_streams.h"
#include "platform/crypt/provider/provider_errors.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

using namespace lz::crypt;

namespace {

using Bytes = std::vector<BYTE>;

// The cipher of an identifier we encrypt with; null for any other.
const EVP_CIPHER* ContentCipher(std::string_view oid)
{
    // All four are CBC ciphers, with blocks of 8 bytes for triple DES and 16 for AES.
    // StartEnvelope computes the padded size by arithmetic on that basis, so a cipher added here
    // has to pad to whole blocks too.
    if (oid == szOID_RSA_DES_EDE3_CBC) return EVP_des_ede3_cbc();
    if (oid == szOID_NIST_AES128_CBC) return EVP_aes_128_cbc();
    if (oid == szOID_NIST_AES192_CBC) return EVP_aes_192_cbc();
    if (oid == szOID_NIST_AES256_CBC) return EVP_aes_256_cbc();
    return nullptr;
}

// Appends the DER that an i2d_ function gives; false when it gives none.
template <typename T, typename Encode> bool AppendDer(Bytes& out, T* value, Encode encode)
{
    // With a null output, an i2d_ function only measures, so the value is encoded twice: once for
    // the length, once into place.
    const int length = encode(value, nullptr);
    if (length <= 0) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    // The pointer is taken after the resize, which may move the buffer. It is a separate variable
    // because i2d_ advances it past the bytes it writes.
    unsigned char* p = out.data() + at;
    return encode(value, &p) == length;
}

void AppendHeader(Bytes& out, bool constructed, int length, int tag, int tagClass)
{
    // Sixteen bytes are ample: the tags used here are below 31 and take one byte, and an int
    // length takes at most five.
    unsigned char header[16];
    unsigned char* p = header;
    ASN1_put_object(&p, constructed ? 1 : 0, length, tag, tagClass);
    out.insert(out.end(), header, p);
}

// The whole size of an element around content of this size; -1 past INT_MAX.
long long Framed(bool constructed, long long length, int tag)
{
    // A result of -1 can be passed in again as a length and stays -1, so a chain of nested sizes
    // needs testing only where other sizes are added. For tag 0, 16 bytes of content give 18 in
    // all, and 200 give 203, because lengths from 128 up need a longer length field.
    if (length < 0 || length > INT_MAX) return -1;
    const int size = ASN1_object_size(constructed ? 1 : 0, static_cast<int>(length), tag);
    return size;
}

// One recipient info: issuer and serial number, rsaEncryption, the wrapped key. For
// the size call the wrapped key is a stand-in of its exact length.
bool AppendRecipient(Bytes& out, PCCERT_CONTEXT certificate, std::span<const BYTE> contentKey, bool wrap,
                     DWORD& error)
{
    // Set ahead of the checks, so that a certificate without a usable RSA key, or a failure while
    // wrapping, reports this code.
    error = CRYPT_E_UNKNOWN_ALGO;
    X509* x509 = lz::CertificateX509(certificate);
    // The key is borrowed from the certificate and must not be freed here.
    EVP_PKEY* publicKey = x509 ? X509_get0_pubkey(x509) : nullptr;
    if (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA) return false;
    Pkcs7RecipientPtr recipient(PKCS7_RECIP_INFO_new());
    if (!recipient) throw std::bad_alloc();
    if (PKCS7_RECIP_INFO_set(recipient.get(), x509) != 1) return false;

    // With PKCS #1 v1.5 padding the wrapped key is as long as the RSA modulus, 256 bytes for a
    // 2048-bit key, whatever the content key's length. That is why the zeros of the size call give
    // the same layout as the real call.
    std::size_t wrappedSize = static_cast<std::size_t>(EVP_PKEY_get_size(publicKey));
    Bytes wrapped(wrappedSize);
    if (wrap) {
        EvpPkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey, nullptr));
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(context.get(), wrapped.data(), &wrappedSize, contentKey.data(), contentKey.size()) != 1)
            return false;
        // On input wrappedSize was the room available; the encryption has replaced it with the
        // bytes actually written.
        wrapped.resize(wrappedSize);
    }
    if (ASN1_STRING_set(recipient->enc_key, wrapped.data(), static_cast<int>(wrapped.size())) != 1)
        throw std::bad_alloc();
    // From here on only the encoding can fail, so the reported reason changes.
    error = E_OUTOFMEMORY;
    return AppendDer(out, recipient.get(), i2d_PKCS7_RECIP_INFO);
}

// Everything of the message before the encrypted content's bytes, for content of
// contentSize bytes.
bool BuildHead(std::span<const PCCERT_CONTEXT> recipients, EVP_CIPHER_CTX* cipher, std::span<const BYTE> contentKey,
               bool wrap, long long contentSize, Bytes& head, DWORD& error)
{
    Bytes recipientInfos;
    for (PCCERT_CONTEXT recipient : recipients) {
        if (!AppendRecipient(recipientInfos, recipient, contentKey, wrap, error)) return false;
        ERR_clear_error();
    }

    error = E_OUTOFMEMORY;
    Bytes algorithm;
    {
        X509AlgorPtr identifier(X509_ALGOR_new());
        if (!identifier) throw std::bad_alloc();
        // Setting the algorithm with V_ASN1_UNDEF leaves its parameter empty, so the new ASN1_TYPE
        // is attached afterwards. From then on identifier owns it and frees it.
        ASN1_TYPE* parameter = ASN1_TYPE_new();
        if (!parameter) throw std::bad_alloc();
        X509_ALGOR_set0(identifier.get(), OBJ_nid2obj(EVP_CIPHER_CTX_get_type(cipher)), V_ASN1_UNDEF, nullptr);
        identifier->parameter = parameter;
        // Writes the context's initialisation vector into the parameter, which is how the
        // recipient learns it. The context must therefore already hold its final vector when
        // BuildHead is called.
        if (EVP_CIPHER_param_to_asn1(cipher, parameter) <= 0) return false;
        if (!AppendDer(algorithm, identifier.get(), i2d_X509_ALGOR)) return false;
    }
    Bytes envelopedType;
    Bytes dataType;
    Bytes version;
    {
        Asn1IntegerPtr zero(ASN1_INTEGER_new());
        if (!zero || ASN1_INTEGER_set(zero.get(), 0) != 1) throw std::bad_alloc();
        if (!AppendDer(envelopedType, OBJ_nid2obj(NID_pkcs7_enveloped), i2d_ASN1_OBJECT) ||
            !AppendDer(dataType, OBJ_nid2obj(NID_pkcs7_data), i2d_ASN1_OBJECT) ||
            !AppendDer(version, zero.get(), i2d_ASN1_INTEGER))
            return false;
    }

    // ContentInfo { type, [0] EnvelopedData { version, SET OF recipient infos,
    // EncryptedContentInfo { type, algorithm, [0] IMPLICIT encrypted bytes } } }
    const long long encryptedContent = Framed(false, contentSize, 0);
    // Sizes are computed from the innermost element outwards, since each header's length depends
    // on what it encloses. For 16 encrypted bytes under AES-256, the type takes 11 bytes, the
    // algorithm 31 and the framed content 18, so the body is 60 and the framed sequence 62.
    const long long encryptedInfoBody =
        encryptedContent < 0 ? -1 : static_cast<long long>(dataType.size() + algorithm.size()) + encryptedContent;
    const long long encryptedInfo = Framed(true, encryptedInfoBody, V_ASN1_SEQUENCE);
    const long long recipientSet = Framed(true, static_cast<long long>(recipientInfos.size()), V_ASN1_SET);
    // A -1 must be caught before adding, or the sum would turn it into a plausible but wrong
    // length.
    const long long envelopedBody = encryptedInfo < 0 || recipientSet < 0
                                        ? -1
                                        : static_cast<long long>(version.size()) + recipientSet + encryptedInfo;
    const long long enveloped = Framed(true, envelopedBody, V_ASN1_SEQUENCE);
    const long long explicitContent = Framed(true, enveloped, 0);
    const long long contentInfoBody =
        explicitContent < 0 ? -1 : static_cast<long long>(envelopedType.size()) + explicitContent;
    const long long contentInfo = Framed(true, contentInfoBody, V_ASN1_SEQUENCE);
    // Holds the whole message within a DWORD, which CryptEncryptMessage relies on when it narrows
    // the total.
    if (contentInfo < 0 || contentInfo > static_cast<long long>(UINT32_MAX)) return false;

    head.clear();
    head.reserve(static_cast<std::size_t>(contentInfo - contentSize));
    // Headers are written from the outside in, each given the size of its body rather than its
    // framed size. The explicit [0] encloses the complete EnvelopedData, so it takes enveloped,
    // while the sequence inside it takes envelopedBody.
    AppendHeader(head, true, static_cast<int>(contentInfoBody), V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    head.insert(head.end(), envelopedType.begin(), envelopedType.end());
    AppendHeader(head, true, static_cast<int>(enveloped), 0, V_ASN1_CONTEXT_SPECIFIC);
    AppendHeader(head, true, static_cast<int>(envelopedBody), V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    head.insert(head.end(), version.begin(), version.end());
    AppendHeader(head, true, static_cast<int>(recipientInfos.size()), V_ASN1_SET, V_ASN1_UNIVERSAL);
    head.insert(head.end(), recipientInfos.begin(), recipientInfos.end());
    AppendHeader(head, true, static_cast<int>(encryptedInfoBody), V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    head.insert(head.end(), dataType.begin(), dataType.end());
    head.insert(head.end(), algorithm.begin(), algorithm.end());
    // The implicit tag replaces that of a primitive octet string, hence not constructed. The head
    // ends with this header, so the encrypted bytes must follow it directly.
    AppendHeader(head, false, static_cast<int>(contentSize), 0, V_ASN1_CONTEXT_SPECIFIC);
    // Confirms that the bytes written agree with the sizes computed above; the two sequences of
    // steps must be changed together.
    return static_cast<long long>(head.size()) + contentSize == contentInfo;
}

bool ValidParameters(const CRYPT_ENCRYPT_MESSAGE_PARA* para)
{
    // Algorithm parameters must be empty because the initialisation vector is generated here, not
    // taken from the caller. Options this code does not act on are refused rather than ignored.
    return para && para->cbSize == sizeof(CRYPT_ENCRYPT_MESSAGE_PARA) && para->ContentEncryptionAlgorithm.pszObjId &&
           para->ContentEncryptionAlgorithm.Parameters.cbData == 0 && !para->pvEncryptionAuxInfo &&
           para->dwFlags == 0 && para->dwInnerContentType == 0 &&
           (para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) != 0;
}

// Keys do not outlive the call in our memory.
struct CleansedBytes {
    explicit CleansedBytes(std::size_t size) : bytes(size) {}
    // OPENSSL_cleanse is not optimised away as a plain memset before release might be. The vector
    // should not grow after construction, since a reallocation would leave an uncleansed copy
    // behind.
    ~CleansedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    Bytes bytes;
};

// The cipher ready with a fresh key and initialisation vector (zeros for the size
// call, which needs only their lengths), and the message's head laid out for a
// content of size bytes; contentSize receives the encrypted content's size.
bool StartEnvelope(const CRYPT_ENCRYPT_MESSAGE_PARA& para, std::span<const PCCERT_CONTEXT> list,
                   std::uint64_t size, bool sizeOnly, EvpCipherContextPtr& context, Bytes& head,
                   long long& contentSize, DWORD& error)
{
    const EVP_CIPHER* cipher = ContentCipher(para.ContentEncryptionAlgorithm.pszObjId);
    if (!cipher) {
        error = CRYPT_E_UNKNOWN_ALGO;
        return false;
    }
    context.reset(EVP_CIPHER_CTX_new());
    if (!context) throw std::bad_alloc();
    CleansedBytes key(static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)));
    Bytes iv(static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)));
    // The order matters for a real message: the cipher is set first because the key generator
    // works from the context's cipher, and the last call passes a null cipher to keep it while
    // adding key and vector.
    const bool ready =
        sizeOnly ? EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.bytes.data(), iv.data()) == 1
                 : EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
                       EVP_CIPHER_CTX_rand_key(context.get(), key.bytes.data()) == 1 &&
                       RAND_bytes(iv.data(), static_cast<int>(iv.size())) == 1 &&
                       EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), iv.data()) == 1;
    if (!ready) {
        ERR_clear_error();
        error = NTE_FAIL;
        return false;
    }
    const long long block = EVP_CIPHER_get_block_size(cipher);
    // Checked on the unsigned value, before the conversion and rounding below, so neither can
    // overflow.
    if (size >= static_cast<std::uint64_t>(INT_MAX)) {
        error = E_OUTOFMEMORY;
        return false;
    }
    // Padding always adds between one byte and a full block. With 16-byte blocks, 20 bytes become
    // 32, 32 become 48, and empty content still becomes 16.
    contentSize = (static_cast<long long>(size) / block + 1) * block;
    // The content key is wrapped for the recipients here and cleansed on return; the context keeps
    // what it needs to encrypt.
    if (!BuildHead(list, context.get(), key.bytes, !sizeOnly, contentSize, head, error)) {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool ValidCall(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount, const PCCERT_CONTEXT* recipients)
{
    if (!ValidParameters(para) || recipientCount == 0 || !recipients) return false;
    const std::span<const PCCERT_CONTEXT> list(recipients, recipientCount);
    // One null certificate anywhere in the list rejects the whole call before any key is made.
    return std::find(list.begin(), list.end(), nullptr) == list.end();
}

} // namespace

// A null output buffer asks for the size only. Otherwise encryptedSize holds the buffer's capacity
// on entry and the message's size on success. Each call with a buffer makes a new key and vector,
// so equal input gives different bytes of the same total length.
BOOL CryptEncryptMessage(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount, const PCCERT_CONTEXT* recipients,
                         const BYTE* toBeEncrypted, DWORD toBeEncryptedSize, BYTE* encrypted, DWORD* encryptedSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // A null input is accepted when its size is zero; the message then holds one block of
        // padding.
        if (!ValidCall(para, recipientCount, recipients) || !encryptedSize || (!toBeEncrypted && toBeEncryptedSize))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        // The size call lays the message out with a key and vector of zeros.
        const bool sizeOnly = encrypted == nullptr;
        EvpCipherContextPtr context;
        Bytes head;
        long long contentSize = 0;
        DWORD error = 0;
        if (!StartEnvelope(*para, {recipients, recipientCount}, toBeEncryptedSize, sizeOnly, context, head,
                           contentSize, error))
            return Failed<BOOL>(error, FALSE);
        const auto total = static_cast<DWORD>(static_cast<long long>(head.size()) + contentSize);
        if (sizeOnly) {
            *encryptedSize = total;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        // Nothing has been written to the buffer yet, and the caller learns the size to retry
        // with.
        if (*encryptedSize < total) {
            *encryptedSize = total;
            return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
        }

        std::memcpy(encrypted, head.data(), head.size());
        BYTE* out = encrypted + head.size();
        std::size_t done = 0;
        // EVP_EncryptUpdate takes an int length, so the input goes in steps of at most 2^30 bytes.
        constexpr std::size_t kStep = std::size_t{1} << 30;
        while (done < toBeEncryptedSize) {
            const std::size_t step = std::min<std::size_t>(kStep, toBeEncryptedSize - done);
            int written = 0;
            if (EVP_EncryptUpdate(context.get(), out, &written, toBeEncrypted + done, static_cast<int>(step)) != 1)
                return Failed<BOOL>(NTE_FAIL, FALSE);
            // The output advances by what was produced, not by what was read, since the cipher
            // holds back an incomplete block. For 20 bytes under AES, the update writes 16 and the
            // final call the other 16.
            out += written;
            done += step;
        }
        int written = 0;
        if (EVP_EncryptFinal_ex(context.get(), out, &written) != 1) return Failed<BOOL>(NTE_FAIL, FALSE);
        out += written;
        // The lengths in the head were fixed before encryption, so any other end position would
        // make the message malformed.
        if (out != encrypted + total) return Failed<BOOL>(NTE_FAIL, FALSE);
        *encryptedSize = total;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

namespace lz {

// The content's size must be known up front, because the head carries definite lengths and reaches
// the sink before the first piece is read.
BOOL EncryptMessageStream(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount,
                          const PCCERT_CONTEXT* recipients, std::uint64_t contentSize, const MessageSource& source,
                          const MessageSink& sink)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!ValidCall(para, recipientCount, recipients) || !source || !sink)
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        EvpCipherContextPtr context;
        Bytes head;
        long long encryptedSize = 0;
        DWORD error = 0;
        if (!StartEnvelope(*para, {recipients, recipientCount}, contentSize, false, context, head, encryptedSize,
                           error))
            return Failed<BOOL>(error, FALSE);
        // When the sink refuses, the call returns FALSE without setting an error of its own,
        // leaving whatever last error the sink set.
        if (!sink(head.data(), head.size())) return FALSE;
        const int block = EVP_CIPHER_CTX_get_block_size(context.get());
        // An update can release bytes held from the previous piece along with the current one, so
        // the buffer has a block to spare beyond the largest piece. For empty content, that block
        // takes the final padding.
        Bytes out(std::min<std::uint64_t>(contentSize, kContentPiece) + static_cast<std::size_t>(block));
        long long written = 0;
        const bool encrypted = ReadContentPieces(contentSize, source, [&](const BYTE* piece, std::size_t size) {
            int produced = 0;
            if (EVP_EncryptUpdate(context.get(), out.data(), &produced, piece, static_cast<int>(size)) != 1)
                return Failed<bool>(NTE_FAIL, false);
            written += produced;
            // A piece that completes no block produces nothing, and the sink is then called with a
            // size of zero.
            return sink(out.data(), static_cast<std::size_t>(produced));
        });
        if (!encrypted) return FALSE;
        int produced = 0;
        if (EVP_EncryptFinal_ex(context.get(), out.data(), &produced) != 1) return Failed<BOOL>(NTE_FAIL, FALSE);
        written += produced;
        // Tested before the last block is delivered, so a message whose length disagrees with its
        // head is never completed at the sink.
        if (written != encryptedSize) return Failed<BOOL>(NTE_FAIL, FALSE);
        if (!sink(out.data(), static_cast<std::size_t>(produced))) return FALSE;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

} // namespace lz
