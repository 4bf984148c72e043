// CryptDecodeObject, CryptEncodeObject and CryptSignAndEncodeCertificate over
// OpenSSL's ASN.1 templates.
#include "platform/crypt/message/object_codec.h"

#include "platform/crypt/asn1/asn1_values.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/message/internal/any_elements.h"
#include "platform/crypt/asn1/object_codec_layout.h"
#include "platform/crypt/message/internal/object_codec_templates.h"
#include "platform/crypt/asn1/asn1_errors.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/container_signing.h"
#include "platform/crypt/provider/key_container.h"

#include <cstring>

#include <openssl/asn1err.h>
#include <openssl/err.h>
#include <openssl/objects.h>

using namespace lz::crypt;

namespace {

using AttributePtr = X509AttributePtr;

// Compares the pointers themselves, never the text behind them: structure types are small integers
// cast to LPCSTR, so a string comparison would read from an address such as 1. A caller who passes
// a real string matches none of the types.
bool Is(LPCSTR structType, LPCSTR known)
{
    return structType == known;
}

// Copies the identifier and parameters out of OpenSSL's structure, so the model does not depend on
// how long the ALGOR lives.
AlgorithmModel AlgorithmOf(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* object = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    AlgorithmModel model;
    model.objectId = ObjectText(object);
    // Absent parameters leave the model's parameters empty, while an explicit NULL is kept as its
    // two-byte DER, 05 00. The two cases therefore stay distinguishable to the caller.
    if (type != V_ASN1_UNDEF) {
        Asn1TypePtr parameters(ASN1_TYPE_new());
        // The set1 form duplicates the value. The set0 form would leave two owners for it, the
        // ALGOR and this temporary.
        if (parameters && ASN1_TYPE_set1(parameters.get(), type, value))
            model.parameters = Encoded<ASN1_TYPE, i2d_ASN1_TYPE>(parameters.get());
    }
    return model;
}

// --- X509_CERT ---------------------------------------------------------------

struct SignedContentModel {
    std::vector<BYTE> toBeSigned;
    AlgorithmModel algorithm;
    std::vector<BYTE> signature;
    // From 0 to 7: how many low bits of the last signature octet do not belong to the value.
    DWORD unusedBits = 0;
};

// Works in two stages: the DER is first decoded into a model that owns its bytes, then the model
// is laid out in the caller's buffer. Every decoding error is thus reported before the layout
// begins.
BOOL HandOutSignedContent(std::span<const BYTE> bytes, void* info, DWORD* infoSize)
{
    const unsigned char* p = bytes.data();
    SignedContentPtr decoded = DecodeSignedContent(&p, static_cast<long>(bytes.size()));
    if (!decoded || SequenceBytes(decoded->toBeSigned).empty()) return Failed<BOOL>(DecodeError(bytes), FALSE);
    SignedContentModel model;
    const auto toBeSigned = SequenceBytes(decoded->toBeSigned);
    model.toBeSigned.assign(toBeSigned.begin(), toBeSigned.end());
    model.algorithm = AlgorithmOf(decoded->algorithm);
    const ASN1_BIT_STRING* signature = decoded->signature;
    model.signature.assign(ASN1_STRING_get0_data(signature),
                           ASN1_STRING_get0_data(signature) + ASN1_STRING_length(signature));
    // OpenSSL keeps the count in the low three flag bits, and they mean something only when the
    // BITS_LEFT flag is set. Without it the count stays 0.
    if (signature->flags & ASN1_STRING_FLAG_BITS_LEFT) model.unusedBits = static_cast<DWORD>(signature->flags & 0x07);
    return HandOutLayout(
        [&](LayoutCursor& cursor) {
            // Taken before anything else, because the caller finds the structure at the very start
            // of info and what it points at behind it.
            auto* head = cursor.Take<CERT_SIGNED_CONTENT_INFO>();
            CERT_SIGNED_CONTENT_INFO laid{};
            laid.ToBeSigned = cursor.Blob(model.toBeSigned);
            laid.SignatureAlgorithm = LayAlgorithm(cursor, model.algorithm);
            const CRYPT_DATA_BLOB bits = cursor.Blob(model.signature);
            laid.Signature = {bits.cbData, bits.pbData, model.unusedBits};
            // There may be no memory behind head, so the structure is built in a local and stored
            // only when there is. The requests to the cursor above are made either way and ask for
            // the same space.
            if (head) *head = laid;
        },
        info, infoSize);
}

// The ASN1 ALGOR for an identifier and its parameters; RSA signatures without
// parameters get the NULL that PKCS#1 asks for.
bool SetAlgorithm(X509_ALGOR* algorithm, const CRYPT_ALGORITHM_IDENTIFIER& identifier)
{
    // A false return may leave the ALGOR partly set, so the caller has to drop the whole
    // structure, as EncodeSignedContent does.
    if (!identifier.pszObjId) return false;
    // The 1 accepts only the dotted form: "1.2.840.113549.1.1.11" works, while an algorithm's name
    // is refused.
    Asn1ObjectPtr object(OBJ_txt2obj(identifier.pszObjId, 1));
    if (!object) return false;
    const auto parameters = lz::AsBytes(identifier.Parameters);
    // The identifier is not looked at here: empty parameters become an explicit NULL whatever the
    // algorithm.
    if (parameters.empty()) {
        if (!X509_ALGOR_set0(algorithm, object.get(), V_ASN1_NULL, nullptr)) return false;
        // X509_ALGOR_set0 owns the object once it succeeds, so the smart pointer must let go or it
        // would be freed twice. On failure the pointer still frees it.
        object.release();
        return true;
    }
    const unsigned char* p = parameters.data();
    // The parameters must be the DER of one complete value, tag and length included. Bytes that do
    // not parse as one make the call fail.
    Asn1TypePtr any(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(parameters.size())));
    if (!any) return false;
    const int type = any->type;
    void* value = type == V_ASN1_NULL ? nullptr : any->value.ptr;
    // The ALGOR takes the value; the emptied ANY is freed as NULL.
    any->type = V_ASN1_NULL;
    // From here until the ALGOR accepts it, value has no owner, so each path below has to pass it
    // on or free it.
    any->value.ptr = nullptr;
    if (!X509_ALGOR_set0(algorithm, object.get(), type, value)) {
        // The ALGOR did not take the value, so a fresh ANY adopts it and frees it on leaving this
        // block.
        Asn1TypePtr back(ASN1_TYPE_new());
        if (back) ASN1_TYPE_set(back.get(), type, value);
        return false;
    }
    object.release();
    return true;
}

// Puts the already encoded signed part, the algorithm and the signature into one SEQUENCE. An
// empty vector means failure, which the callers report as CRYPT_E_ASN1_ERROR.
std::vector<BYTE> EncodeSignedContent(std::span<const BYTE> toBeSigned, const CRYPT_ALGORITHM_IDENTIFIER& algorithm,
                                      std::span<const BYTE> signature, DWORD unusedBits)
{
    SignedContentPtr content = NewSignedContent();
    if (!content || !SetSequence(content->toBeSigned, toBeSigned) || !SetAlgorithm(content->algorithm, algorithm) ||
        !ASN1_BIT_STRING_set(content->signature, const_cast<BYTE*>(signature.data()),
                             static_cast<int>(signature.size())))
        return {};
    // State the unused bits, or OpenSSL counts trailing zero bits of the value as unused.
    content->signature->flags &= ~0x07L;
    // With unusedBits 0 the flag alone states that all bits count. A signature whose last octet is
    // 0x80 would otherwise be written with seven unused bits, and so no longer be the same value.
    content->signature->flags |= ASN1_STRING_FLAG_BITS_LEFT | static_cast<long>(unusedBits & 0x07);
    return ItemEncoded(content.get(), ASN1_ITEM_rptr(LzSignedContent));
}

// --- X509_CERT_REQUEST_TO_BE_SIGNED -----------------------------------------

struct AttributeModel {
    std::string objectId;
    // Each entry is the complete DER of one value, tag and length included, so a value of any type
    // can be carried without interpreting it.
    std::vector<std::vector<BYTE>> values;
};
struct RequestInfoModel {
    DWORD version = 0;
    std::vector<BYTE> subject;
    PublicKeyInfoModel publicKeyInfo;
    std::vector<AttributeModel> attributes;
};

// Follows the same two stages as HandOutSignedContent, with nested arrays: each attribute points
// to its own array of values, and each value to its bytes.
BOOL HandOutRequestInfo(std::span<const BYTE> bytes, void* info, DWORD* infoSize)
{
    const unsigned char* p = bytes.data();
    RequestInfoPtr decoded = DecodeRequestInfo(&p, static_cast<long>(bytes.size()));
    if (!decoded) return Failed<BOOL>(DecodeError(bytes), FALSE);
    RequestInfoModel model;
    model.version = static_cast<DWORD>(ASN1_INTEGER_get(decoded->version));
    const auto subject = SequenceBytes(decoded->subject);
    std::optional<PublicKeyInfoModel> key = ParsePublicKeyInfo(SequenceBytes(decoded->publicKeyInfo));
    // The outer structure has parsed by now, so a missing subject or an unreadable public key is
    // reported as corrupt content and does not go through DecodeError.
    if (subject.empty() || !key) return Failed<BOOL>(CRYPT_E_ASN1_CORRUPT, FALSE);
    model.subject.assign(subject.begin(), subject.end());
    model.publicKeyInfo = std::move(*key);
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(decoded->attributes); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(decoded->attributes, i);
        AttributeModel entry;
        entry.objectId = ObjectText(X509_ATTRIBUTE_get0_object(attribute));
        for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v)
            entry.values.push_back(Encoded<ASN1_TYPE, i2d_ASN1_TYPE>(X509_ATTRIBUTE_get0_type(attribute, v)));
        model.attributes.push_back(std::move(entry));
    }
    return HandOutLayout(
        [&](LayoutCursor& cursor) {
            auto* head = cursor.Take<CERT_REQUEST_INFO>();
            // The attribute array must be one contiguous block, so it is taken whole before the
            // loop asks for the pieces that each attribute points to.
            auto* attributes = cursor.Take<CRYPT_ATTRIBUTE>(model.attributes.size());
            CERT_REQUEST_INFO laid{};
            laid.dwVersion = model.version;
            laid.Subject = cursor.Blob(model.subject);
            laid.SubjectPublicKeyInfo = LayPublicKeyInfo(cursor, model.publicKeyInfo);
            laid.cAttribute = static_cast<DWORD>(model.attributes.size());
            // An empty list is given as a null pointer with count 0, so that no caller gets a
            // pointer to a zero-length array.
            laid.rgAttribute = model.attributes.empty() ? nullptr : attributes;
            for (std::size_t a = 0; a < model.attributes.size(); ++a) {
                const AttributeModel& entry = model.attributes[a];
                auto* values = cursor.Take<CRYPT_ATTR_BLOB>(entry.values.size());
                CRYPT_ATTRIBUTE attribute{};
                attribute.pszObjId = cursor.Text(entry.objectId);
                attribute.cValue = static_cast<DWORD>(entry.values.size());
                attribute.rgValue = entry.values.empty() ? nullptr : values;
                for (std::size_t v = 0; v < entry.values.size(); ++v) {
                    // Asked for even when values is null, so the space requested does not depend
                    // on there being a buffer to fill.
                    const CRYPT_ATTR_BLOB value = cursor.Blob(entry.values[v]);
                    if (values) values[v] = value;
                }
                if (attributes) attributes[a] = attribute;
            }
            if (head) *head = laid;
        },
        info, infoSize);
}

// Builds OpenSSL's request structure from the caller's and encodes it. Any missing pointer,
// unreadable value or failed allocation gives an empty vector, and the smart pointers free what
// was built so far.
std::vector<BYTE> EncodeRequestInfo(const CERT_REQUEST_INFO& info)
{
    RequestInfoPtr request = NewRequestInfo();
    if (!request || !ASN1_INTEGER_set(request->version, static_cast<long>(info.dwVersion)) ||
        !SetSequence(request->subject, lz::AsBytes(info.Subject)) ||
        !SetSequence(request->publicKeyInfo, lz::EncodePublicKeyInfo(info.SubjectPublicKeyInfo)))
        return {};
    // The stack has to exist before the pushes below, and a new request may come without one.
    if (!request->attributes) request->attributes = sk_X509_ATTRIBUTE_new_null();
    // A count without an array is refused here, before the loop would read through the null
    // pointer. The values of each attribute get the same check.
    if (!request->attributes || (info.cAttribute && !info.rgAttribute)) return {};
    for (DWORD a = 0; a < info.cAttribute; ++a) {
        const CRYPT_ATTRIBUTE& source = info.rgAttribute[a];
        Asn1ObjectPtr object(source.pszObjId ? OBJ_txt2obj(source.pszObjId, 1) : nullptr);
        AttributePtr attribute(X509_ATTRIBUTE_new());
        if (!object || !attribute || !X509_ATTRIBUTE_set1_object(attribute.get(), object.get())) return {};
        if (source.cValue && !source.rgValue) return {};
        for (DWORD v = 0; v < source.cValue; ++v) {
            const auto bytes = lz::AsBytes(source.rgValue[v]);
            const unsigned char* p = bytes.data();
            Asn1TypePtr value(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(bytes.size())));
            // OpenSSL holds a BOOLEAN inside the ASN1_TYPE itself and not behind a pointer, so
            // value.ptr below would not be an address. Such values are refused.
            if (!value || value->type == V_ASN1_BOOLEAN) return {};
            // A length of -1 tells OpenSSL that the data is an ASN.1 object of the given type, to
            // be duplicated, and not raw bytes. The temporary value therefore keeps its own copy
            // and frees it. NULL has no object, hence the null pointer.
            if (!X509_ATTRIBUTE_set1_data(attribute.get(), value->type,
                                          value->type == V_ASN1_NULL ? nullptr : value->value.ptr, -1))
                return {};
        }
        if (!sk_X509_ATTRIBUTE_push(request->attributes, attribute.get())) return {};
        // The stack owns the attribute only after a successful push. Releasing it earlier would
        // leak it when the push fails.
        attribute.release();
    }
    return ItemEncoded(request.get(), ASN1_ITEM_rptr(LzRequestInfo));
}

// --- signing ----------------------------------------------------------------

const EVP_MD* DigestOfSignature(LPCSTR objectId)
{
    // A null identifier gives the same answer as an unknown one, and the signing call turns both
    // into NTE_BAD_ALGID.
    if (!objectId) return nullptr;
    // Made a string so that the comparisons below go by text. Unlike structure types, identifiers
    // are real strings and may sit at any address.
    const std::string id = objectId;
    if (id == szOID_RSA_MD5RSA) return EVP_md5();
    if (id == szOID_RSA_SHA1RSA) return EVP_sha1();
    if (id == szOID_RSA_SHA256RSA) return EVP_sha256();
    if (id == szOID_RSA_SHA384RSA) return EVP_sha384();
    if (id == szOID_RSA_SHA512RSA) return EVP_sha512();
    return nullptr;
}

} // namespace

extern "C" {

BOOL CryptDecodeObject(DWORD encodingType, LPCSTR structType, const BYTE* encoded, DWORD encodedSize, DWORD flags,
                       void* info, DWORD* infoSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!infoSize || (encodedSize && !encoded)) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (!(encodingType & X509_ASN_ENCODING)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (flags & ~CRYPT_DECODE_NOCOPY_FLAG) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        const std::span<const BYTE> bytes(encoded, encodedSize);
        // Drops errors that earlier OpenSSL calls left on this thread, so that they cannot be
        // mistaken for errors of this decoding.
        ERR_clear_error();
        if (Is(structType, X509_CERT)) return HandOutSignedContent(bytes, info, infoSize);
        if (Is(structType, X509_CERT_REQUEST_TO_BE_SIGNED)) return HandOutRequestInfo(bytes, info, infoSize);
        if (Is(structType, X509_PUBLIC_KEY_INFO)) {
            std::optional<PublicKeyInfoModel> model = ParsePublicKeyInfo(bytes);
            if (!model) return Failed<BOOL>(DecodeError(bytes), FALSE);
            return HandOutLayout(
                [&](LayoutCursor& cursor) {
                    auto* head = cursor.Take<CERT_PUBLIC_KEY_INFO>();
                    const CERT_PUBLIC_KEY_INFO laid = LayPublicKeyInfo(cursor, *model);
                    if (head) *head = laid;
                },
                info, infoSize);
        }
        // X509_CERT_TO_BE_SIGNED has a constant but no branch above, so it ends here like any
        // unknown type.
        return Failed<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    });
}

BOOL CryptEncodeObject(DWORD encodingType, LPCSTR structType, const void* info, BYTE* encoded, DWORD* encodedSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // A null encoded is let through, since the first of the two calls asks only for the size.
        if (!info || !encodedSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (!(encodingType & X509_ASN_ENCODING)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        std::vector<BYTE> der;
        if (Is(structType, X509_CERT_REQUEST_TO_BE_SIGNED)) {
            // The cast relies on structType alone: info must point to the structure that belongs
            // to that type, and nothing here can check it.
            der = EncodeRequestInfo(*static_cast<const CERT_REQUEST_INFO*>(info));
        } else if (Is(structType, X509_PUBLIC_KEY_INFO)) {
            der = lz::EncodePublicKeyInfo(*static_cast<const CERT_PUBLIC_KEY_INFO*>(info));
        } else if (Is(structType, X509_CERT)) {
            const auto& content = *static_cast<const CERT_SIGNED_CONTENT_INFO*>(info);
            der = EncodeSignedContent(lz::AsBytes(content.ToBeSigned), content.SignatureAlgorithm,
                                      lz::AsBytes(CRYPT_DATA_BLOB{content.Signature.cbData, content.Signature.pbData}),
                                      content.Signature.cUnusedBits);
        } else {
            return Failed<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
        }
        // A failed encoding may leave entries in OpenSSL's queue. The result is judged by der
        // alone, so they are cleared for the thread's next user.
        ERR_clear_error();
        if (der.empty()) return Failed<BOOL>(CRYPT_E_ASN1_ERROR, FALSE);
        return HandOut(der.data(), der.size(), encoded, encodedSize);
    });
}

// Runs in three steps: encode the request information, sign those bytes with the container's key,
// then wrap both with the algorithm. The unnamed parameter is ignored.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV provider, DWORD keySpec, DWORD encodingType, LPCSTR structType,
                                   const void* info, const CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, const void*,
                                   BYTE* encoded, DWORD* encodedSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!info || !signatureAlgorithm || !encodedSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (!(encodingType & X509_ASN_ENCODING)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (!IsProviderHandle(provider)) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        if (!Is(structType, X509_CERT_REQUEST_TO_BE_SIGNED)) return Failed<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
        // Resolved before any encoding, so an unsupported algorithm fails without the key being
        // used.
        const EVP_MD* digest = DigestOfSignature(signatureAlgorithm->pszObjId);
        if (!digest) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
        const std::vector<BYTE> toBeSigned = EncodeRequestInfo(*static_cast<const CERT_REQUEST_INFO*>(info));
        ERR_clear_error();
        if (toBeSigned.empty()) return Failed<BOOL>(CRYPT_E_ASN1_ERROR, FALSE);
        DWORD error = 0;
        // Signs the very bytes that are embedded below. Encoding the request a second time for the
        // output would risk a signature over different bytes.
        const std::vector<BYTE> signature = SignWithContainerKey(provider, keySpec, digest, toBeSigned, error);
        if (signature.empty()) return Failed<BOOL>(error, FALSE);
        // An RSA signature fills whole octets, so it has 0 unused bits. The caller's algorithm
        // identifier is written as given, and it is also what chose the digest, so the two agree.
        const std::vector<BYTE> der = EncodeSignedContent(toBeSigned, *signatureAlgorithm, signature, 0);
        ERR_clear_error();
        if (der.empty()) return Failed<BOOL>(CRYPT_E_ASN1_ERROR, FALSE);
        return HandOut(der.data(), der.size(), encoded, encodedSize);
    });
}

} // extern "C"
