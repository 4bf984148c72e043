// Decoding PKCS#7 ContentInfo with OpenSSL: the message's type, its inner content,
// and the certificates and lists that a signed message carries.
#include "platform/crypt/message/message_decode.h"

#include "platform/crypt/message/internal/any_elements.h"
#include "platform/crypt/asn1/asn1_errors.h"
#include "platform/crypt/message/internal/lenient_templates.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/asn1err.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

using namespace lz::crypt;

namespace {

using Elements = std::vector<std::vector<BYTE>>;

// The certificates and lists of a signed message read leniently, each as the
// message holds it, readable or not.
struct RawElements {
    // Kept in the message's order with unreadable ones in their places, so an index given to
    // CryptMsgGetParam counts over all of them.
    Elements certificates;
    Elements lists;
};

} // namespace

// The state behind an HCRYPTMSG. It moves one way: updates append to collected, the final update
// sets finished, and message is filled only when decoding succeeds and the type is accepted.
struct CryptMessageObject {
    // Starts at 1 for the handle that CryptMsgOpenToDecode returns. Only this count is atomic; the
    // other fields have no lock, so callers must order updates and reads themselves.
    std::atomic<long> references{1};
    DWORD expectedType = 0;
    std::vector<BYTE> collected;
    // Set before decoding starts, so it is also true after a failed final update; a non-null
    // message is what marks success.
    bool finished = false;
    Pkcs7Ptr message;
    // Set when an element did not read on its own: the certificates and lists are
    // then handed out from here, while message holds only the readable ones.
    std::optional<RawElements> raw;
};

namespace {

// Gives 0 for a content type outside the six. CryptMsgUpdate refuses such a message, so a stored
// one has a nonzero type here.
DWORD TypeOf(const PKCS7* message)
{
    switch (OBJ_obj2nid(message->type)) {
    case NID_pkcs7_data:
        return CMSG_DATA;
    case NID_pkcs7_signed:
        return CMSG_SIGNED;
    case NID_pkcs7_enveloped:
        return CMSG_ENVELOPED;
    case NID_pkcs7_signedAndEnveloped:
        return CMSG_SIGNED_AND_ENVELOPED;
    case NID_pkcs7_digest:
        return CMSG_HASHED;
    case NID_pkcs7_encrypted:
        return CMSG_ENCRYPTED;
    default:
        return 0;
    }
}

// The stack still belongs to the message and must not be freed. Null means either that the type
// has no certificates or that the optional field is absent; CarriesCertificates tells the two
// apart.
STACK_OF(X509) * CertificatesOf(const PKCS7* message)
{
    switch (TypeOf(message)) {
    case CMSG_SIGNED:
        return message->d.sign ? message->d.sign->cert : nullptr;
    case CMSG_SIGNED_AND_ENVELOPED:
        return message->d.signed_and_enveloped ? message->d.signed_and_enveloped->cert : nullptr;
    default:
        return nullptr;
    }
}

STACK_OF(X509_CRL) * ListsOf(const PKCS7* message)
{
    switch (TypeOf(message)) {
    case CMSG_SIGNED:
        return message->d.sign ? message->d.sign->crl : nullptr;
    case CMSG_SIGNED_AND_ENVELOPED:
        return message->d.signed_and_enveloped ? message->d.signed_and_enveloped->crl : nullptr;
    default:
        return nullptr;
    }
}

// Lets CryptMsgGetParam answer a signed message without certificates with a count of 0, and a type
// that cannot hold them with an error.
bool CarriesCertificates(DWORD type)
{
    return type == CMSG_SIGNED || type == CMSG_SIGNED_AND_ENVELOPED;
}

// Encode allocates the buffer because out starts as null. The owner frees it on return, so HandOut
// has to run while owned is still in scope.
template <typename T, int (*Encode)(const T*, unsigned char**)>
BOOL HandOutEncoded(const T* value, void* data, DWORD* dataSize)
{
    unsigned char* out = nullptr;
    const int length = Encode(value, &out);
    if (length <= 0) return Failed<BOOL>(CRYPT_E_ASN1_ERROR, FALSE);
    OpenSslBytes owned(out);
    return HandOut(out, static_cast<std::size_t>(length), static_cast<BYTE*>(data), dataSize);
}

BOOL HandOutContent(const PKCS7* message, void* data, DWORD* dataSize)
{
    const ASN1_OCTET_STRING* content = nullptr;
    switch (TypeOf(message)) {
    case CMSG_DATA:
        content = message->d.data;
        break;
    case CMSG_SIGNED:
        // The inner d is a union, and d.data is an octet string only when the inner type is plain
        // data. Any other inner type leaves content null and ends as zero bytes below.
        if (message->d.sign && message->d.sign->contents && PKCS7_type_is_data(message->d.sign->contents))
            content = message->d.sign->contents->d.data;
        break;
    default:
        return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
    }
    // A detached or certificates-only message has no content: zero bytes.
    if (!content) return HandOut(nullptr, 0, static_cast<BYTE*>(data), dataSize);
    return HandOut(ASN1_STRING_get0_data(content), static_cast<std::size_t>(ASN1_STRING_length(content)),
                   static_cast<BYTE*>(data), dataSize);
}

BOOL HandOutInnerType(const PKCS7* message, void* data, DWORD* dataSize)
{
    if (TypeOf(message) != CMSG_SIGNED || !message->d.sign || !message->d.sign->contents)
        return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
    char text[128];
    // The last argument 1 asks for the dotted number even where OpenSSL knows a name for the type.
    const int length = OBJ_obj2txt(text, sizeof text, message->d.sign->contents->type, 1);
    // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. A result of
    // 128 or more therefore means a truncated identifier; 127 characters still fit with the
    // terminator.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return Failed<BOOL>(CRYPT_E_ASN1_ERROR, FALSE);
    // The terminator is counted: 1.2.840.113549.1.7.1 has 20 characters and is handed out as 21
    // bytes.
    return HandOut(text, static_cast<std::size_t>(length) + 1, static_cast<BYTE*>(data), dataSize);
}

template <typename T, T* (*Decode)(T**, const unsigned char**, long), void (*Free)(T*)>
bool Readable(const std::vector<BYTE>& der)
{
    const unsigned char* p = der.data();
    T* parsed = Decode(nullptr, &p, static_cast<long>(der.size()));
    // The decoder moves p past what it read, so an element with bytes left over after the T counts
    // as unreadable too.
    const bool whole = parsed && p == der.data() + der.size();
    Free(parsed);
    return whole;
}

// Every element of the set as encoded in the message; the ones that do not read
// as a T are taken out of the set.
template <typename T, T* (*Decode)(T**, const unsigned char**, long), void (*Free)(T*)>
std::optional<Elements> SplitElements(STACK_OF(ASN1_TYPE) * set)
{
    Elements all;
    // The index moves on only past an element that stays, since a deletion shifts the next one
    // into place i. With three elements and the second unreadable, i runs 0, 1, 1 and stops at 2:
    // all holds three, the set two. An absent set has the count -1, so the loop is skipped and the
    // result is an empty list.
    for (int i = 0; i < sk_ASN1_TYPE_num(set);) {
        ASN1_TYPE* element = sk_ASN1_TYPE_value(set, i);
        unsigned char* out = nullptr;
        const int length = i2d_ASN1_TYPE(element, &out);
        // Nothing, rather than an empty list, so that the caller can tell a failed encoding from a
        // message without elements.
        if (length <= 0) return std::nullopt;
        const OpenSslBytes owned(out);
        all.emplace_back(out, out + length);
        if (Readable<T, Decode, Free>(all.back())) {
            ++i;
        } else {
            // Deleting only takes the pointer out of the stack and returns it, so the element has
            // to be freed here.
            ASN1_TYPE_free(sk_ASN1_TYPE_delete(set, i));
        }
    }
    // Each element that did not read left entries in OpenSSL's error queue; they are expected here
    // and must not show up in a later call.
    ERR_clear_error();
    return all;
}

// A signed message whose strict reading failed, read again with its certificates
// and lists as raw elements: the rest must still read strictly once the unreadable
// elements are left out. Nothing when that fails too.
std::optional<std::pair<Pkcs7Ptr, RawElements>> DecodeLeniently(const std::vector<BYTE>& bytes)
{
    const unsigned char* p = bytes.data();
    const LenientContentInfoPtr info(DecodeLenientContentInfo(&p, static_cast<long>(bytes.size())));
    if (!info || OBJ_obj2nid(info->type) != NID_pkcs7_signed) return std::nullopt;
    // Borrowed from info->content. SetSequence below replaces that string, so neither this span
    // nor q may be used after it.
    const std::span<const BYTE> signedBytes = SequenceBytes(info->content);
    if (signedBytes.empty()) return std::nullopt;
    const unsigned char* q = signedBytes.data();
    const LenientSignedDataPtr signedData(DecodeLenientSignedData(&q, static_cast<long>(signedBytes.size())));
    if (!signedData) return std::nullopt;

    RawElements raw;
    // Does two things at once: it returns all elements and removes the unreadable ones from
    // signedData. Both sets must be split before signedData is encoded again.
    std::optional<Elements> certificates = SplitElements<X509, d2i_X509, X509_free>(signedData->certificates);
    std::optional<Elements> lists = SplitElements<X509_CRL, d2i_X509_CRL, X509_CRL_free>(signedData->lists);
    if (!certificates || !lists) return std::nullopt;
    raw.certificates = std::move(*certificates);
    raw.lists = std::move(*lists);

    // Rebuilt from the inside out: first the signed data without the unreadable elements, then the
    // ContentInfo around it, whose lengths follow from the new content.
    const std::vector<BYTE> readable = ItemEncoded(signedData.get(), ASN1_ITEM_rptr(LzLenientSignedData));
    if (readable.empty() || !SetSequence(info->content, readable)) return std::nullopt;
    const std::vector<BYTE> message = ItemEncoded(info.get(), ASN1_ITEM_rptr(LzLenientContentInfo));
    const unsigned char* r = message.data();
    Pkcs7Ptr decoded(d2i_PKCS7(nullptr, &r, static_cast<long>(message.size())));
    ERR_clear_error();
    if (!decoded) return std::nullopt;
    return std::pair{std::move(decoded), std::move(raw)};
}

// Serves the count and the element parameters alike, and the count ignores index. Unreadable
// elements are included: with three certificates of which one did not read, the count is 3
// although the decoded message holds 2.
BOOL HandOutElement(const Elements& elements, DWORD param, DWORD index, BYTE* data, DWORD* dataSize)
{
    if (param == CMSG_CERT_COUNT_PARAM || param == CMSG_CRL_COUNT_PARAM)
        return HandOutNumber(static_cast<DWORD>(elements.size()), data, dataSize);
    if (index >= elements.size()) return Failed<BOOL>(CRYPT_E_INVALID_INDEX, FALSE);
    return HandOut(elements[index].data(), elements[index].size(), data, dataSize);
}

} // namespace

extern "C" {

HCRYPTMSG CryptMsgOpenToDecode(DWORD encodingType, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY,
                               CERT_INFO* recipientInfo, CMSG_STREAM_INFO* streamInfo)
{
    return Guarded<HCRYPTMSG>(nullptr, [&]() -> HCRYPTMSG {
        if (!(encodingType & PKCS_7_ASN_ENCODING)) return Failed<HCRYPTMSG>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        if (recipientInfo || streamInfo || flags) return Failed<HCRYPTMSG>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        if (msgType > CMSG_ENCRYPTED) return Failed<HCRYPTMSG>(CRYPT_E_INVALID_MSG_TYPE, nullptr);
        auto message = std::make_unique<CryptMessageObject>();
        message->expectedType = msgType;
        // The caller now owns the single reference and gives it up with CryptMsgClose.
        return message.release();
    });
}

BOOL CryptMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD size, BOOL final)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Null data is accepted with size 0, so a final call may add no bytes and only start the
        // decoding.
        if (!message || (size && !data)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (message->finished) return Failed<BOOL>(CRYPT_E_MSG_ERROR, FALSE);
        message->collected.insert(message->collected.end(), data, data + size);
        if (!final) return TRUE;
        // Set ahead of the decoding so that there is one attempt only; after a failure, further
        // updates get CRYPT_E_MSG_ERROR.
        message->finished = true;
        ERR_clear_error();
        const unsigned char* p = message->collected.data();
        Pkcs7Ptr decoded(d2i_PKCS7(nullptr, &p, static_cast<long>(message->collected.size())));
        if (!decoded) {
            // Taken before the second attempt, which clears OpenSSL's error queue. If that attempt
            // fails too, the caller gets the error of the strict reading.
            const DWORD error = DecodeError(message->collected);
            auto lenient = DecodeLeniently(message->collected);
            if (!lenient) return Failed<BOOL>(error, FALSE);
            decoded = std::move(lenient->first);
            message->raw = std::move(lenient->second);
        }
        const DWORD type = TypeOf(decoded.get());
        // An expected type of 0 accepts each of the six; with CMSG_SIGNED (2) expected, an
        // enveloped message (3) is refused. message then stays null, so a raw list already stored
        // is never reached.
        if (!type || (message->expectedType && type != message->expectedType))
            return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
        message->message = std::move(decoded);
        message->collected.clear();
        return TRUE;
    });
}

BOOL CryptMsgGetParam(HCRYPTMSG message, DWORD param, DWORD index, void* data, DWORD* dataSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!message || !dataSize) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        // This also answers after a final update that failed, because message is set only on
        // success.
        if (!message->message) return Failed<BOOL>(CRYPT_E_STREAM_MSG_NOT_READY, FALSE);
        const PKCS7* decoded = message->message.get();
        const DWORD type = TypeOf(decoded);
        auto* out = static_cast<BYTE*>(data);
        switch (param) {
        case CMSG_TYPE_PARAM:
            return HandOutNumber(type, out, dataSize);
        case CMSG_CONTENT_PARAM:
            return HandOutContent(decoded, data, dataSize);
        case CMSG_INNER_CONTENT_TYPE_PARAM:
            return HandOutInnerType(decoded, data, dataSize);
        case CMSG_SIGNER_COUNT_PARAM:
            if (type != CMSG_SIGNED) return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
            // OpenSSL gives -1 for a null stack, which would become 4294967295 as a DWORD; it is
            // reported as 0.
            return HandOutNumber(static_cast<DWORD>(sk_PKCS7_SIGNER_INFO_num(decoded->d.sign->signer_info) > 0
                                                        ? sk_PKCS7_SIGNER_INFO_num(decoded->d.sign->signer_info)
                                                        : 0),
                                 out, dataSize);
        case CMSG_CERT_COUNT_PARAM:
        case CMSG_CERT_PARAM: {
            if (!CarriesCertificates(type)) return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
            // Must come before the decoded stack is consulted, because that stack lacks the
            // unreadable certificates and its indexes would be shifted.
            if (message->raw) return HandOutElement(message->raw->certificates, param, index, out, dataSize);
            STACK_OF(X509)* certificates = CertificatesOf(decoded);
            const int count = certificates ? sk_X509_num(certificates) : 0;
            if (param == CMSG_CERT_COUNT_PARAM) return HandOutNumber(static_cast<DWORD>(count), out, dataSize);
            // Compared as unsigned values, so any index that passes is below count and fits the
            // cast to int that follows.
            if (index >= static_cast<DWORD>(count)) return Failed<BOOL>(CRYPT_E_INVALID_INDEX, FALSE);
            return HandOutEncoded<X509, i2d_X509>(sk_X509_value(certificates, static_cast<int>(index)), data, dataSize);
        }
        // Follows the same order as the certificates: the type first, then the raw lists, then the
        // decoded stack.
        case CMSG_CRL_COUNT_PARAM:
        case CMSG_CRL_PARAM: {
            if (!CarriesCertificates(type)) return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
            if (message->raw) return HandOutElement(message->raw->lists, param, index, out, dataSize);
            STACK_OF(X509_CRL)* lists = ListsOf(decoded);
            const int count = lists ? sk_X509_CRL_num(lists) : 0;
            if (param == CMSG_CRL_COUNT_PARAM) return HandOutNumber(static_cast<DWORD>(count), out, dataSize);
            if (index >= static_cast<DWORD>(count)) return Failed<BOOL>(CRYPT_E_INVALID_INDEX, FALSE);
            return HandOutEncoded<X509_CRL, i2d_X509_CRL>(sk_X509_CRL_value(lists, static_cast<int>(index)), data,
                                                          dataSize);
        }
        default:
            return Failed<BOOL>(CRYPT_E_INVALID_MSG_TYPE, FALSE);
        }
    });
}

// Returns the same object, not a copy, so both handles see the same state. Relaxed order is enough
// because the caller already holds a reference that keeps the object alive.
HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG message)
{
    if (message) message->references.fetch_add(1, std::memory_order_relaxed);
    return message;
}

BOOL CryptMsgClose(HCRYPTMSG message)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // After one duplicate the first close sees 2 and the second sees 1 and deletes. The acquire
    // and release order makes what other threads did before their closes visible ahead of the
    // deletion.
    if (message && message->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete message;
    return TRUE;
}

} // extern "C"
