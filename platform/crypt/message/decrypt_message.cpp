// Opening enveloped messages with a key of the user's.
//
// The message is read where it lies: its frame is walked with OpenSSL's element
// reader and only the small parts (identifiers, recipient infos, the algorithm) are
// decoded into objects, so the encrypted content, however large and however it is
// cut into pieces (BER from streaming writers), is decrypted from the caller's
// bytes straight into the caller's buffer. Streamed, the same walk reads the
// message from a source through a bounded window, and the content goes to the
// sink as it is decrypted.
#include "platform/crypt/message/message_envelope.h"

#include "platform/crypt/asn1/ber_stream.h"
#include "platform/crypt/asn1/der_header.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/legacy_provider.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/message/internal/envelope_templates.h"
#include "platform/crypt/message/internal/content_pieces.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/message_streams.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/key_decrypt.h"
#include "platform/crypt/provider/provider_handles.h"
#include "platform/crypt/provider/token/token.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

using namespace lz::crypt;

namespace {

using Bytes = std::vector<BYTE>;

// Nesting deeper than this is no message anyone writes.
constexpr int kMaxDepth = 16;

// A recipient info we hold the key of.
struct Recipient {
    KeyTransRecipientPtr info;
    lz::CertContextPtr certificate;
    lz::ProviderPtr provider;
    lz::KeyPtr key;
};

// What the message says, with the recipient chosen.
struct Envelope {
    X509AlgorPtr contentAlgorithm;
    EvpCipherPtr cipher;
    BerElement content;
    std::size_t contentSize = 0;
    std::optional<Recipient> recipient;
    DWORD keyFailure = 0; // a token that held a named recipient's key and could not be reached
};

// The certificates of the stores that carry a key-provider link.
std::vector<lz::CertContextPtr> Candidates(const CRYPT_DECRYPT_MESSAGE_PARA& para)
{
    std::vector<lz::CertContextPtr> candidates;
    for (DWORD i = 0; i < para.cCertStore; ++i) {
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(para.rghCertStore[i], context)))
            if (lz::GetCertificateProperty(context, CERT_KEY_PROV_INFO_PROP_ID))
                candidates.push_back(lz::DuplicateContext(context));
    }
    return candidates;
}

bool Names(const LzKeyTransRecipient& info, PCCERT_CONTEXT certificate)
{
    X509* x509 = lz::CertificateX509(certificate);
    if (!x509 || !info.recipient) return false;
    if (info.recipient->type == 0) {
        const PKCS7_ISSUER_AND_SERIAL* named = info.recipient->d.issuerAndSerial;
        return X509_NAME_cmp(named->issuer, X509_get_issuer_name(x509)) == 0 &&
               ASN1_INTEGER_cmp(named->serial, X509_get0_serialNumber(x509)) == 0;
    }
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(x509);
    return keyId && ASN1_OCTET_STRING_cmp(keyId, info.recipient->d.subjectKeyId) == 0;
}

// The recipient info's certificate among the candidates, with its key opened
// unless the caller asks for the size alone.
std::optional<Recipient> Match(KeyTransRecipientPtr& info, const std::vector<lz::CertContextPtr>& candidates,
                               bool openKey, DWORD& keyFailure)
{
    for (const lz::CertContextPtr& candidate : candidates) {
        if (!Names(*info.get(), candidate.get())) continue;
        Recipient recipient;
        if (!openKey) {
            recipient.certificate = lz::DuplicateContext(candidate.get());
            recipient.info = std::move(info);
            return recipient;
        }
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(candidate.get(), CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr,
                                               recipient.provider.put(), &keySpec, &callerFree)) {
            if (!keyFailure && lz::IsTokenAccessFailure(GetLastError())) keyFailure = GetLastError();
            continue;
        }
        if (!CryptGetUserKey(recipient.provider.get(), keySpec, recipient.key.put())) continue;
        recipient.certificate = lz::DuplicateContext(candidate.get());
        recipient.info = std::move(info);
        return recipient;
    }
    return std::nullopt;
}

// Walks the message: ContentInfo { envelopedData, [0] EnvelopedData { version,
// [0] originator info OPTIONAL, SET OF recipient infos, EncryptedContentInfo {
// type, algorithm, [0] IMPLICIT content }, ... } }.
DWORD ReadEnvelope(std::span<const BYTE> message, const std::vector<lz::CertContextPtr>& candidates, bool openKey,
                   Envelope& envelope)
{
    const BYTE* const limit = message.data() + message.size();
    BerElement contentInfo;
    if (message.empty()) return CRYPT_E_ASN1_EOD;
    // Bytes that do not even start as a ContentInfo are of another kind, not cut short.
    if (message[0] != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) return CRYPT_E_ASN1_BADTAG;
    if (DWORD error = ReadBerElement(message.data(), limit, contentInfo)) return error;
    if (!contentInfo.Is(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) return CRYPT_E_ASN1_BADTAG;

    BerFrame outer(contentInfo);
    BerElement child;
    DWORD error = 0;
    {
        if (!outer.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
        if (!child.Is(V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false)) return CRYPT_E_ASN1_BADTAG;
        const unsigned char* p = child.start;
        Asn1ObjectPtr type(d2i_ASN1_OBJECT(nullptr, &p, outer.Limit() - child.start));
        if (!type) return ERR_clear_error(), CRYPT_E_ASN1_CORRUPT;
        if (OBJ_obj2nid(type.get()) != NID_pkcs7_enveloped) return CRYPT_E_INVALID_MSG_TYPE;
        outer.MoveTo(p);
    }
    if (!outer.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    if (!child.Is(V_ASN1_CONTEXT_SPECIFIC, 0, true)) return CRYPT_E_ASN1_BADTAG;
    BerFrame explicitContent(child);
    if (!explicitContent.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    if (!child.Is(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) return CRYPT_E_ASN1_BADTAG;
    BerFrame enveloped(child);

    if (!enveloped.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    if (!child.Is(V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false)) return CRYPT_E_ASN1_BADTAG;
    if ((error = enveloped.Skip(child, kMaxDepth))) return error;
    if (!enveloped.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    if (child.Is(V_ASN1_CONTEXT_SPECIFIC, 0, true)) {
        if ((error = enveloped.Skip(child, kMaxDepth))) return error;
        if (!enveloped.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    }
    if (!child.Is(V_ASN1_UNIVERSAL, V_ASN1_SET, true)) return CRYPT_E_ASN1_BADTAG;
    {
        // Each recipient info is decoded, compared and let go in turn, so thousands
        // of them cost no more memory than one.
        BerFrame recipients(child);
        BerElement info;
        while (recipients.Next(info, error)) {
            if (!envelope.recipient && info.Is(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) {
                const unsigned char* p = info.start;
                KeyTransRecipientPtr decoded = DecodeKeyTransRecipient(&p, recipients.Limit() - info.start);
                if (!decoded) return ERR_clear_error(), CRYPT_E_ASN1_CORRUPT;
                envelope.recipient = Match(decoded, candidates, openKey, envelope.keyFailure);
                recipients.MoveTo(p);
            } else if ((error = recipients.Skip(info, kMaxDepth))) {
                return error;
            }
        }
        if (error) return error;
        enveloped.MoveTo(recipients.After());
    }

    if (!enveloped.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    if (!child.Is(V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) return CRYPT_E_ASN1_BADTAG;
    BerFrame encryptedInfo(child);
    if (!encryptedInfo.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    if (!child.Is(V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false)) return CRYPT_E_ASN1_BADTAG;
    if ((error = encryptedInfo.Skip(child, kMaxDepth))) return error;
    if (!encryptedInfo.Next(child, error)) return error ? error : CRYPT_E_ASN1_EOD;
    {
        const unsigned char* p = child.start;
        envelope.contentAlgorithm.reset(d2i_X509_ALGOR(nullptr, &p, encryptedInfo.Limit() - child.start));
        if (!envelope.contentAlgorithm) return ERR_clear_error(), CRYPT_E_ASN1_CORRUPT;
        encryptedInfo.MoveTo(p);
    }
    if (!encryptedInfo.Next(child, error)) return error ? error : CRYPT_E_MSG_ERROR;
    if (child.tagClass != V_ASN1_CONTEXT_SPECIFIC || child.tag != 0) return CRYPT_E_MSG_ERROR;
    envelope.content = child;
    std::size_t size = 0;
    if (!WalkStringPieces(child, kMaxDepth, [&size](const BYTE*, std::size_t piece) {
            size += piece;
            return true;
        }))
        return CRYPT_E_ASN1_CORRUPT;
    if ((error = encryptedInfo.Skip(child, kMaxDepth))) return error;
    envelope.contentSize = size;
    // Whatever follows (unprotected attributes) is skipped, but every frame must close.
    for (BerFrame* frame : {&encryptedInfo, &enveloped, &explicitContent, &outer}) {
        if ((error = frame->Finish(kMaxDepth))) return error;
    }

    // Old mail's DES and RC2 come from the legacy provider; a cipher no provider
    // has is an unknown algorithm, not damaged data.
    const EVP_CIPHER* known = EVP_get_cipherbyobj(envelope.contentAlgorithm->algorithm);
    if (!known || EVP_CIPHER_get_mode(known) != EVP_CIPH_CBC_MODE) return CRYPT_E_UNKNOWN_ALGO;
    envelope.cipher.reset(FetchCipher(EVP_CIPHER_get0_name(known)));
    ERR_clear_error();
    if (!envelope.cipher) return CRYPT_E_UNKNOWN_ALGO;
    return 0;
}

// The padding that the recipient info names; false for a key transport we do not know.
bool PaddingOf(const X509_ALGOR& algorithm, lz::KeyTransportPadding& padding, X509AlgorPtr& maskParameters,
               RsaOaepParamsPtr& oaep)
{
    switch (OBJ_obj2nid(algorithm.algorithm)) {
    case NID_rsaEncryption:
        return true;
    case NID_rsaesOaep:
        break;
    default:
        return false;
    }
    padding.oaep = true;
    if (!algorithm.parameter || algorithm.parameter->type == V_ASN1_NULL) return true;
    oaep.reset(static_cast<RSA_OAEP_PARAMS*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_OAEP_PARAMS), algorithm.parameter)));
    if (!oaep) return false;
    if (oaep->hashFunc) {
        padding.digest = EVP_get_digestbyobj(oaep->hashFunc->algorithm);
        if (!padding.digest) return false;
    }
    padding.maskDigest = padding.digest ? padding.digest : EVP_sha1();
    if (oaep->maskGenFunc) {
        if (OBJ_obj2nid(oaep->maskGenFunc->algorithm) != NID_mgf1 || !oaep->maskGenFunc->parameter) return false;
        maskParameters.reset(static_cast<X509_ALGOR*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR), oaep->maskGenFunc->parameter)));
        if (!maskParameters) return false;
        padding.maskDigest = EVP_get_digestbyobj(maskParameters->algorithm);
        if (!padding.maskDigest) return false;
    } else {
        padding.maskDigest = EVP_sha1();
    }
    if (oaep->pSourceFunc) {
        const ASN1_TYPE* label = oaep->pSourceFunc->parameter;
        if (OBJ_obj2nid(oaep->pSourceFunc->algorithm) != NID_pSpecified || !label ||
            label->type != V_ASN1_OCTET_STRING)
            return false;
        padding.label = {label->value.octet_string->data,
                         static_cast<std::size_t>(label->value.octet_string->length)};
    }
    return true;
}

// The cipher ready to decrypt with the content key the recipient info wraps. Every
// failure here is one and the same: a key that does not unwrap is replaced by a
// random one and the content is decrypted all the same (failed set), so neither the
// result nor the time taken tells a sender whether the padding of the key or of the
// content was wrong. A token that cannot use its key (no PIN, the card taken out)
// ends it at once with its own error in keyFailure (0 otherwise), which says
// nothing of the message; the result is false only then, or when OpenSSL fails.
bool StartDecryption(const Recipient& recipient, const EVP_CIPHER* cipher, const X509_ALGOR& contentAlgorithm,
                     EvpCipherContextPtr& context, bool& failed, DWORD& keyFailure)
{
    lz::KeyTransportPadding padding;
    X509AlgorPtr maskParameters;
    RsaOaepParamsPtr oaep;
    failed = !PaddingOf(*recipient.info->keyEncryptionAlgorithm, padding, maskParameters, oaep);

    context.reset(EVP_CIPHER_CTX_new());
    if (!context) throw std::bad_alloc();
    // The parameters come first: RC2's say how long its key is.
    bool ok = EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_asn1_to_param(context.get(), contentAlgorithm.parameter) > 0;
    failed = failed || !ok;
    const auto keyLength = static_cast<std::size_t>(std::max(1, EVP_CIPHER_CTX_get_key_length(context.get())));
    Bytes key;
    const ASN1_OCTET_STRING* wrapped = recipient.info->encryptedKey;
    const bool unwrapped =
        !failed &&
        lz::UnwrapKey(recipient.key.get(), {wrapped->data, static_cast<std::size_t>(wrapped->length)}, padding, key);
    // A recipient key that takes no key by transport (an elliptic-curve one) is
    // said so: what kind of key a certificate has tells a sender nothing.
    if (!failed && !unwrapped && (lz::IsTokenAccessFailure(GetLastError()) || GetLastError() == NTE_BAD_ALGID)) {
        keyFailure = GetLastError();
        return false;
    }
    if (failed || !unwrapped || key.size() != keyLength) {
        failed = true;
        OPENSSL_cleanse(key.data(), key.size());
        key.assign(keyLength, 0);
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) ERR_clear_error();
    }

    ok = ok && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nullptr) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    return ok;
}

// Unwraps the content key and decrypts into out (StartDecryption says how a bad
// key fails).
bool DecryptContent(const Envelope& envelope, BYTE* out, std::size_t& written, DWORD& keyFailure)
{
    written = 0;
    EvpCipherContextPtr context;
    bool failed = false;
    bool ok = StartDecryption(*envelope.recipient, envelope.cipher.get(), *envelope.contentAlgorithm.get(), context, failed,
                              keyFailure);
    if (keyFailure) return false;
    if (ok) {
        ok = WalkStringPieces(envelope.content, kMaxDepth, [&](const BYTE* piece, std::size_t size) {
            constexpr std::size_t kStep = std::size_t{1} << 30;
            for (std::size_t done = 0; done < size;) {
                const std::size_t step = std::min(kStep, size - done);
                int produced = 0;
                if (EVP_DecryptUpdate(context.get(), out + written, &produced, piece + done,
                                      static_cast<int>(step)) != 1)
                    return false;
                written += static_cast<std::size_t>(produced);
                done += step;
            }
            return true;
        });
    }
    int produced = 0;
    ok = ok && EVP_DecryptFinal_ex(context.get(), out + written, &produced) == 1;
    if (ok) written += static_cast<std::size_t>(produced);
    ERR_clear_error();
    if (ok && !failed) return true;
    OPENSSL_cleanse(out, written);
    written = 0;
    return false;
}

// A message read from a source in pieces: element headers, small elements whole,
// and large contents passed on a piece at a time, with only a bounded window held.
class BerSource {
public:
    // The failure of the source itself, whose last error stands.
    static constexpr DWORD kSourceFailed = ~DWORD{0};
    // Elements taken whole (identifiers, recipient infos, algorithms) are small; a
    // larger one is no message anyone writes.
    static constexpr std::size_t kMostWhole = std::size_t{16} << 20;
    // Identifier and length octets together, generously.
    static constexpr std::size_t kMostHeader = 64;

    explicit BerSource(const lz::MessageSource& source) : source_(source) {}

    std::uint64_t Position() const { return position_; }

    DWORD PeekByte(BYTE& byte)
    {
        if (DWORD error = Ensure(1)) return error;
        byte = window_[begin_];
        return 0;
    }
    // Whether the next two bytes are an end-of-contents, which it then moves past.
    DWORD AtEndOfContents(bool& atEnd)
    {
        atEnd = false;
        if (DWORD error = Ensure(2)) return error;
        if (window_[begin_] != 0 || window_[begin_ + 1] != 0) return 0;
        Consume(2);
        atEnd = true;
        return 0;
    }
    // The header at the current place, moved past; its bytes kept for Take.
    DWORD Header(Asn1Header& header)
    {
        for (;;) {
            DWORD error = 0;
            if (begin_ < end_) {
                const std::optional<Asn1Header> read = ReadAsn1HeaderAhead(Held(), error);
                if (read) {
                    header = *read;
                    headerBytes_.assign(window_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                        window_.begin() + static_cast<std::ptrdiff_t>(begin_ + read->headerSize));
                    Consume(read->headerSize);
                    return 0;
                }
                if (error != CRYPT_E_ASN1_EOD) return error;
            }
            // No header is this long: the bytes are cut short as the one-buffer reader sees them.
            const std::size_t held = end_ - begin_;
            if (held >= kMostHeader) return CRYPT_E_ASN1_EOD;
            if (DWORD failure = Ensure(held + 1)) return failure;
        }
    }
    // The bytes of the header just read.
    const std::vector<BYTE>& HeaderBytes() const { return headerBytes_; }
    // Feeds the next size bytes to consume, a piece at a time; a refusal is kSourceFailed
    // with the consumer's last error.
    template <typename Consumer> DWORD Pass(std::uint64_t size, Consumer&& consume)
    {
        while (size > 0) {
            if (begin_ == end_) {
                if (DWORD error = Ensure(1)) return error;
            }
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - begin_));
            if (!consume(window_.data() + begin_, piece)) return kSourceFailed;
            Consume(piece);
            size -= piece;
        }
        return 0;
    }

private:
    std::span<const BYTE> Held() const { return {window_.data() + begin_, end_ - begin_}; }
    void Consume(std::size_t size)
    {
        begin_ += size;
        position_ += size;
    }
    // At least wanted bytes held, or CRYPT_E_ASN1_EOD at the message's end.
    DWORD Ensure(std::size_t wanted)
    {
        while (end_ - begin_ < wanted) {
            if (ended_) return CRYPT_E_ASN1_EOD;
            if (begin_ > 0) {
                std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            if (window_.size() < std::max(wanted, kContentPiece)) window_.resize(std::max(wanted, kContentPiece));
            std::size_t read = 0;
            if (!source_(window_.data() + end_, window_.size() - end_, read)) return kSourceFailed;
            if (read == 0) ended_ = true;
            end_ += read;
        }
        return 0;
    }

    const lz::MessageSource& source_;
    std::vector<BYTE> window_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t position_ = 0;
    bool ended_ = false;
    std::vector<BYTE> headerBytes_;
};

// The frames of constructed elements entered while reading a BerSource.
class BerFrames {
public:
    explicit BerFrames(BerSource& source) : in_(source) {}

    // Enters the element whose header was just read.
    void Enter(const Asn1Header& header)
    {
        frames_.push_back({header.indefinite, in_.Position() + header.contentSize, false});
    }
    // The next child of the innermost frame, or more false at its end (its
    // end-of-contents read).
    DWORD Next(Asn1Header& child, bool& more)
    {
        more = false;
        Frame& frame = frames_.back();
        if (frame.done) return 0;
        if (!frame.indefinite) {
            if (in_.Position() == frame.end) {
                frame.done = true;
                return 0;
            }
            if (in_.Position() > frame.end) return CRYPT_E_ASN1_CORRUPT;
        } else {
            bool atEnd = false;
            if (DWORD error = in_.AtEndOfContents(atEnd)) return error;
            if (atEnd) {
                frame.done = true;
                return 0;
            }
        }
        if (DWORD error = in_.Header(child)) return error;
        // A child that runs past its frame is cut short, as the in-place reader sees it.
        if (!frame.indefinite && !child.indefinite && in_.Position() + child.contentSize > frame.end)
            return CRYPT_E_ASN1_EOD;
        more = true;
        return 0;
    }
    // Moves past the content of a child read by Next.
    DWORD Skip(const Asn1Header& child, int depth)
    {
        if (!child.indefinite) return in_.Pass(child.contentSize, [](const BYTE*, std::size_t) { return true; });
        if (depth <= 0) return CRYPT_E_ASN1_CORRUPT;
        Enter(child);
        return Finish(depth - 1);
    }
    // Moves past the rest of the innermost frame and leaves it.
    DWORD Finish(int depth)
    {
        Asn1Header child;
        bool more = false;
        while (true) {
            if (DWORD error = Next(child, more)) return error;
            if (!more) break;
            if (DWORD error = Skip(child, depth)) return error;
        }
        frames_.pop_back();
        return 0;
    }
    // Appends the element whose header was just read, header and content (an
    // indefinite one with its end-of-contents), to der for a decoder.
    DWORD Take(const Asn1Header& element, std::vector<BYTE>& der, int depth)
    {
        der.insert(der.end(), in_.HeaderBytes().begin(), in_.HeaderBytes().end());
        if (!element.indefinite) {
            if (der.size() + element.contentSize > BerSource::kMostWhole) return CRYPT_E_ASN1_CORRUPT;
            return in_.Pass(element.contentSize, [&der](const BYTE* bytes, std::size_t size) {
                der.insert(der.end(), bytes, bytes + size);
                return true;
            });
        }
        if (depth <= 0) return CRYPT_E_ASN1_CORRUPT;
        Enter(element);
        for (;;) {
            Asn1Header child;
            bool more = false;
            if (DWORD error = Next(child, more)) return error;
            if (!more) break;
            if (DWORD error = Take(child, der, depth - 1)) return error;
        }
        frames_.pop_back();
        der.insert(der.end(), {0, 0});
        return 0;
    }
    // The next child, which must be there: CRYPT_E_ASN1_EOD at the frame's end.
    DWORD Required(Asn1Header& child)
    {
        bool more = false;
        if (DWORD error = Next(child, more)) return error;
        return more ? 0 : CRYPT_E_ASN1_EOD;
    }
    std::size_t Depth() const { return frames_.size(); }

private:
    struct Frame {
        bool indefinite;
        std::uint64_t end;
        bool done;
    };
    BerSource& in_;
    std::vector<Frame> frames_;
};

bool Is(const Asn1Header& header, int tagClass, int tag, bool constructed)
{
    return header.tagClass == tagClass && header.tag == tag && header.constructed == constructed;
}

// What a streamed message says up to its encrypted content, which is next to read
// when it returns: the recipient chosen (or, for the search, every candidate named)
// and the cipher.
struct EnvelopeHead {
    X509AlgorPtr contentAlgorithm;
    EvpCipherPtr cipher;
    Asn1Header content;
    std::optional<Recipient> recipient;
    std::vector<bool> named; // by candidate, when every recipient info is compared
    DWORD keyFailure = 0;
};

DWORD ReadEnvelopeHead(BerSource& in, BerFrames& frames, const std::vector<lz::CertContextPtr>& candidates,
                       bool openKey, bool everyRecipient, EnvelopeHead& head)
{
    BYTE first = 0;
    if (DWORD error = in.PeekByte(first)) return error;
    if (first != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) return CRYPT_E_ASN1_BADTAG;
    Asn1Header element;
    if (DWORD error = in.Header(element)) return error;
    frames.Enter(element);

    std::vector<BYTE> der;
    if (DWORD error = frames.Required(element)) return error;
    if (!Is(element, V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false)) return CRYPT_E_ASN1_BADTAG;
    if (DWORD error = frames.Take(element, der, kMaxDepth)) return error;
    {
        const unsigned char* p = der.data();
        Asn1ObjectPtr type(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size())));
        if (!type) return ERR_clear_error(), CRYPT_E_ASN1_CORRUPT;
        if (OBJ_obj2nid(type.get()) != NID_pkcs7_enveloped) return CRYPT_E_INVALID_MSG_TYPE;
    }
    if (DWORD error = frames.Required(element)) return error;
    if (!Is(element, V_ASN1_CONTEXT_SPECIFIC, 0, true)) return CRYPT_E_ASN1_BADTAG;
    frames.Enter(element);
    if (DWORD error = frames.Required(element)) return error;
    if (!Is(element, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) return CRYPT_E_ASN1_BADTAG;
    frames.Enter(element);

    if (DWORD error = frames.Required(element)) return error;
    if (!Is(element, V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false)) return CRYPT_E_ASN1_BADTAG;
    if (DWORD error = frames.Skip(element, kMaxDepth)) return error;
    if (DWORD error = frames.Required(element)) return error;
    if (Is(element, V_ASN1_CONTEXT_SPECIFIC, 0, true)) {
        if (DWORD error = frames.Skip(element, kMaxDepth)) return error;
        if (DWORD error = frames.Required(element)) return error;
    }
    if (!Is(element, V_ASN1_UNIVERSAL, V_ASN1_SET, true)) return CRYPT_E_ASN1_BADTAG;
    frames.Enter(element);
    head.named.assign(candidates.size(), false);
    for (;;) {
        Asn1Header info;
        bool more = false;
        if (DWORD error = frames.Next(info, more)) return error;
        if (!more) break;
        const bool wanted = everyRecipient || !head.recipient;
        if (!wanted || !Is(info, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) {
            if (DWORD error = frames.Skip(info, kMaxDepth)) return error;
            continue;
        }
        der.clear();
        if (DWORD error = frames.Take(info, der, kMaxDepth)) return error;
        const unsigned char* p = der.data();
        KeyTransRecipientPtr decoded = DecodeKeyTransRecipient(&p, static_cast<long>(der.size()));
        if (!decoded) return ERR_clear_error(), CRYPT_E_ASN1_CORRUPT;
        if (everyRecipient) {
            for (std::size_t i = 0; i < candidates.size(); ++i)
                if (Names(*decoded.get(), candidates[i].get())) head.named[i] = true;
        } else {
            head.recipient = Match(decoded, candidates, openKey, head.keyFailure);
        }
    }
    frames.Finish(0); // read to its end already: leaves it

    if (DWORD error = frames.Required(element)) return error;
    if (!Is(element, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) return CRYPT_E_ASN1_BADTAG;
    frames.Enter(element);
    if (DWORD error = frames.Required(element)) return error;
    if (!Is(element, V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false)) return CRYPT_E_ASN1_BADTAG;
    if (DWORD error = frames.Skip(element, kMaxDepth)) return error;
    if (DWORD error = frames.Required(element)) return error;
    der.clear();
    if (DWORD error = frames.Take(element, der, kMaxDepth)) return error;
    {
        const unsigned char* p = der.data();
        head.contentAlgorithm.reset(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size())));
        if (!head.contentAlgorithm) return ERR_clear_error(), CRYPT_E_ASN1_CORRUPT;
    }
    bool more = false;
    if (DWORD error = frames.Next(head.content, more)) return error;
    if (!more || head.content.tagClass != V_ASN1_CONTEXT_SPECIFIC || head.content.tag != 0) return CRYPT_E_MSG_ERROR;
    // As for a message in one piece: DES and RC2 from the legacy provider.
    const EVP_CIPHER* known = EVP_get_cipherbyobj(head.contentAlgorithm->algorithm);
    if (!known || EVP_CIPHER_get_mode(known) != EVP_CIPH_CBC_MODE) return CRYPT_E_UNKNOWN_ALGO;
    head.cipher.reset(FetchCipher(EVP_CIPHER_get0_name(known)));
    ERR_clear_error();
    if (!head.cipher) return CRYPT_E_UNKNOWN_ALGO;
    return 0;
}

// Feeds every piece of the string element whose header was just read to consume.
template <typename Consumer>
DWORD StreamStringPieces(BerSource& in, BerFrames& frames, const Asn1Header& element, int depth, Consumer& consume)
{
    if (!element.constructed) return in.Pass(element.contentSize, consume);
    if (depth <= 0) return CRYPT_E_ASN1_CORRUPT;
    frames.Enter(element);
    for (;;) {
        Asn1Header piece;
        bool more = false;
        if (DWORD error = frames.Next(piece, more)) return error;
        if (!more) break;
        if (!Is(piece, V_ASN1_UNIVERSAL, V_ASN1_OCTET_STRING, piece.constructed)) return CRYPT_E_ASN1_CORRUPT;
        if (DWORD error = StreamStringPieces(in, frames, piece, depth - 1, consume)) return error;
    }
    frames.Finish(0);
    return 0;
}

BOOL DecryptStream(const CRYPT_DECRYPT_MESSAGE_PARA& para, const lz::MessageSource& source,
                   const lz::MessageSink& sink, PCCERT_CONTEXT* exchangeCertificate)
{
    const std::vector<lz::CertContextPtr> candidates = Candidates(para);
    BerSource in(source);
    BerFrames frames(in);
    EnvelopeHead head;
    const DWORD headError = ReadEnvelopeHead(in, frames, candidates, true, false, head);
    if (headError == BerSource::kSourceFailed) return FALSE;
    if (headError) return Failed<BOOL>(headError, FALSE);
    if (!head.recipient) return Failed<BOOL>(head.keyFailure ? head.keyFailure : CRYPT_E_NO_DECRYPT_CERT, FALSE);

    EvpCipherContextPtr context;
    bool failed = false;
    DWORD keyFailure = 0;
    bool ok =
        StartDecryption(*head.recipient, head.cipher.get(), *head.contentAlgorithm.get(), context, failed, keyFailure);
    if (keyFailure) return Failed<BOOL>(keyFailure, FALSE);
    std::vector<BYTE> out(kContentPiece + EVP_MAX_BLOCK_LENGTH);
    bool sinkFailed = false;
    auto decrypt = [&](const BYTE* piece, std::size_t size) {
        int produced = 0;
        if (ok && EVP_DecryptUpdate(context.get(), out.data(), &produced, piece, static_cast<int>(size)) != 1)
            ok = false;
        if (ok && produced > 0 && !sink(out.data(), static_cast<std::size_t>(produced))) {
            sinkFailed = true;
            return false;
        }
        return true;
    };
    DWORD error = StreamStringPieces(in, frames, head.content, kMaxDepth, decrypt);
    if (sinkFailed) return FALSE;
    int produced = 0;
    ok = ok && !error && EVP_DecryptFinal_ex(context.get(), out.data(), &produced) == 1;
    ERR_clear_error();
    // Whatever follows the content (unprotected attributes) is skipped, but every frame must close.
    while (!error && frames.Depth() > 0) error = frames.Finish(kMaxDepth);
    if (error == BerSource::kSourceFailed) return FALSE;
    if (error) return Failed<BOOL>(error, FALSE);
    if (!ok || failed) return Failed<BOOL>(NTE_BAD_DATA, FALSE);
    if (produced > 0 && !sink(out.data(), static_cast<std::size_t>(produced))) return FALSE;
    if (exchangeCertificate) *exchangeCertificate = lz::DuplicateContext(head.recipient->certificate.get()).release();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool ValidParameters(const CRYPT_DECRYPT_MESSAGE_PARA* para)
{
    return para && para->cbSize == sizeof(CRYPT_DECRYPT_MESSAGE_PARA) &&
           (para->dwMsgAndCertEncodingType & PKCS_7_ASN_ENCODING) != 0 &&
           (para->cCertStore == 0 || para->rghCertStore) &&
           std::none_of(para->rghCertStore, para->rghCertStore + para->cCertStore,
                        [](HCERTSTORE store) { return store == nullptr; });
}

} // namespace

BOOL CryptDecryptMessage(const CRYPT_DECRYPT_MESSAGE_PARA* para, const BYTE* encryptedBlob, DWORD encryptedBlobSize,
                         BYTE* decrypted, DWORD* decryptedSize, PCCERT_CONTEXT* exchangeCertificate)
{
    if (exchangeCertificate) *exchangeCertificate = nullptr;
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!ValidParameters(para) || !decryptedSize || (!encryptedBlob && encryptedBlobSize))
            return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        const std::vector<lz::CertContextPtr> candidates = Candidates(*para);
        Envelope envelope;
        // The size needs no key: it is opened by the call that decrypts.
        if (DWORD error = ReadEnvelope({encryptedBlob, encryptedBlobSize}, candidates, decrypted != nullptr, envelope))
            return Failed<BOOL>(error, FALSE);
        if (!envelope.recipient)
            return Failed<BOOL>(envelope.keyFailure ? envelope.keyFailure : CRYPT_E_NO_DECRYPT_CERT, FALSE);
        const auto bound = static_cast<DWORD>(envelope.contentSize);
        if (!decrypted) {
            *decryptedSize = bound;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (*decryptedSize < bound) {
            *decryptedSize = bound;
            return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
        }
        std::size_t written = 0;
        DWORD keyFailure = 0;
        if (!DecryptContent(envelope, decrypted, written, keyFailure))
            return Failed<BOOL>(keyFailure ? keyFailure : NTE_BAD_DATA, FALSE);
        *decryptedSize = static_cast<DWORD>(written);
        if (exchangeCertificate) *exchangeCertificate = lz::DuplicateContext(envelope.recipient->certificate.get()).release();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

namespace lz {

BOOL DecryptMessageStream(const CRYPT_DECRYPT_MESSAGE_PARA* para, const MessageSource& source, const MessageSink& sink,
                          PCCERT_CONTEXT* exchangeCertificate)
{
    if (exchangeCertificate) *exchangeCertificate = nullptr;
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!ValidParameters(para) || !source || !sink) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        return DecryptStream(*para, source, sink, exchangeCertificate);
    });
}

BOOL FindMessageRecipients(const CRYPT_DECRYPT_MESSAGE_PARA* para, const MessageSource& source,
                           std::vector<CertContextPtr>& recipients)
{
    recipients.clear();
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!ValidParameters(para) || !source) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        const std::vector<CertContextPtr> candidates = Candidates(*para);
        BerSource in(source);
        BerFrames frames(in);
        EnvelopeHead head;
        const DWORD error = ReadEnvelopeHead(in, frames, candidates, false, true, head);
        if (error == BerSource::kSourceFailed) return FALSE;
        if (error) return Failed<BOOL>(error, FALSE);
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (head.named[i]) recipients.push_back(DuplicateContext(candidates[i].get()));
        if (recipients.empty()) return Failed<BOOL>(CRYPT_E_NO_DECRYPT_CERT, FALSE);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

} // namespace lz
