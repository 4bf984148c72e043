// Public key information: between the DER SubjectPublicKeyInfo and its structure,
// and exported from a container's key pair.
#include "platform/crypt/provider/key_container.h"

#include "platform/crypt/asn1/asn1_values.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/asn1/object_codec_layout.h"
#include "platform/crypt/provider/internal/provider_objects.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

using namespace lz::crypt;

namespace {


// Carries public keys between three forms: DER, PublicKeyInfoModel, which owns its bytes, and
// CERT_PUBLIC_KEY_INFO, whose pointers lead into a caller's buffer. Export runs from a loaded key
// pair to DER, through ParsePublicKeyInfo to the model, and from there through LayPublicKeyInfo
// into the buffer. Encoding goes the other way, ModelOf first and EncodePublicKeyInfo after it.
// Algorithm parameters travel as one whole DER element, tag and length included, so parsing and
// encoding have to agree on that form.
std::vector<BYTE> ParametersOf(int type, const void* value)
{
    // Absent parameters become an empty vector, while an explicit NULL becomes the two bytes 05
    // 00; EncodePublicKeyInfo relies on the difference.
    if (type == V_ASN1_UNDEF) return {};
    Asn1TypePtr parameters(ASN1_TYPE_new());
    if (!parameters || !ASN1_TYPE_set1(parameters.get(), type, value)) return {};
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_TYPE(parameters.get(), &out);
    if (length <= 0) return {};
    OpenSslBytes owned(out);
    return std::vector<BYTE>(out, out + length);
}

} // namespace

namespace lz::crypt {

std::optional<PublicKeyInfoModel> ParsePublicKeyInfo(std::span<const BYTE> der)
{
    // d2i_X509_PUBKEY advances the pointer it is given, hence the local copy.
    const unsigned char* p = der.data();
    X509PubkeyPtr key(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!key) return std::nullopt;
    ASN1_OBJECT* object = nullptr;
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    X509_ALGOR* algorithm = nullptr;
    // The get0 calls lend pointers into key, so everything is copied into the model before key
    // goes out of scope.
    if (!X509_PUBKEY_get0_param(&object, &bits, &bitsLength, &algorithm, key.get())) return std::nullopt;
    const ASN1_OBJECT* algorithmObject = nullptr;
    int parameterType = V_ASN1_UNDEF;
    const void* parameterValue = nullptr;
    X509_ALGOR_get0(&algorithmObject, &parameterType, &parameterValue, algorithm);
    PublicKeyInfoModel model;
    model.algorithm.objectId = ObjectText(object);
    model.algorithm.parameters = ParametersOf(parameterType, parameterValue);
    model.publicKey.assign(bits, bits + bitsLength);
    return model;
}

// Copies all it needs, so the model outlives the caller's structure. A null pszObjId leaves the
// object identifier empty, which EncodePublicKeyInfo then refuses.
PublicKeyInfoModel ModelOf(const CERT_PUBLIC_KEY_INFO& info)
{
    PublicKeyInfoModel model;
    if (info.Algorithm.pszObjId) model.algorithm.objectId = info.Algorithm.pszObjId;
    const auto parameters = lz::AsBytes(info.Algorithm.Parameters);
    model.algorithm.parameters.assign(parameters.begin(), parameters.end());
    const auto bits = lz::AsBytes(CRYPT_DATA_BLOB{info.PublicKey.cbData, info.PublicKey.pbData});
    model.publicKey.assign(bits.begin(), bits.end());
    model.unusedBits = info.PublicKey.cUnusedBits;
    return model;
}

// Rebuilds an X509_PUBKEY from the model and encodes it; an empty vector means failure.
std::vector<BYTE> EncodePublicKeyInfo(const PublicKeyInfoModel& model)
{
    // The 1 admits dotted numbers only, so a name such as rsaEncryption is refused.
    Asn1ObjectPtr object(OBJ_txt2obj(model.algorithm.objectId.c_str(), 1));
    X509PubkeyPtr key(X509_PUBKEY_new());
    // A bit string can leave 0 to 7 bits of its last byte unused; 8 would be a whole byte.
    if (!object || !key || model.unusedBits > 7) {
        ERR_clear_error();
        return {};
    }
    // The parameters go in as the value of their own type, as X509_ALGOR keeps them.
    int parameterType = V_ASN1_UNDEF;
    // Objects and strings are duplicated and freed by different OpenSSL calls, so each has its own
    // holder; at most one gets filled.
    Asn1ObjectPtr objectParameter;
    Asn1StringPtr stringParameter;
    if (!model.algorithm.parameters.empty()) {
        const unsigned char* p = model.algorithm.parameters.data();
        Asn1TypePtr parameters(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(model.algorithm.parameters.size())));
        // The element must fill the parameters exactly: 05 00 passes, 05 00 00 fails with one byte
        // left over.
        if (!parameters || p != model.algorithm.parameters.data() + model.algorithm.parameters.size()) {
            ERR_clear_error();
            return {};
        }
        parameterType = parameters->type;
        // The value is duplicated because parameters is freed at the end of this block. A named
        // curve arrives as an object; a SEQUENCE is held as a string of its encoded bytes. NULL
        // has no value to copy, and BOOLEAN is refused because its value is not a pointer.
        if (parameterType == V_ASN1_OBJECT)
            objectParameter.reset(OBJ_dup(parameters->value.object));
        else if (parameterType != V_ASN1_NULL && parameterType != V_ASN1_BOOLEAN)
            stringParameter.reset(ASN1_STRING_dup(parameters->value.asn1_string));
        else if (parameterType == V_ASN1_BOOLEAN)
            return {};
        // With only NULL allowed to have no value, two empty holders here mean that a duplication
        // failed.
        if (parameterType != V_ASN1_NULL && !objectParameter && !stringParameter) return {};
    }
    void* parameterValue = objectParameter ? static_cast<void*>(objectParameter.get()) : stringParameter.get();
    // The key will free this buffer with OpenSSL's allocator, so it must come from there. One byte
    // is asked for when the key is empty, since OPENSSL_malloc(0) returns null and would pass for
    // a failed allocation.
    OpenSslBytes bits(static_cast<unsigned char*>(OPENSSL_malloc(model.publicKey.empty() ? 1 : model.publicKey.size())));
    if (!bits) return {};
    if (!model.publicKey.empty()) std::memcpy(bits.get(), model.publicKey.data(), model.publicKey.size());
    // Ownership of object, parameter and bits moves only on success; until then the holders free
    // them on every early return.
    if (!X509_PUBKEY_set0_param(key.get(), object.get(), parameterType, parameterValue, bits.get(),
                                static_cast<int>(model.publicKey.size()))) {
        ERR_clear_error();
        return {};
    }
    // The key owns them now.
    object.release();
    objectParameter.release();
    stringParameter.release();
    bits.release();
    unsigned char* out = nullptr;
    const int length = i2d_X509_PUBKEY(key.get(), &out);
    ERR_clear_error();
    if (length <= 0) return {};
    OpenSslBytes owned(out);
    return std::vector<BYTE>(out, out + length);
}

CRYPT_ALGORITHM_IDENTIFIER LayAlgorithm(LayoutCursor& cursor, const AlgorithmModel& algorithm)
{
    CRYPT_ALGORITHM_IDENTIFIER laid{};
    laid.pszObjId = cursor.Text(algorithm.objectId);
    laid.Parameters = cursor.Blob(algorithm.parameters);
    return laid;
}

// Only the pointed-to data goes through the cursor. The structure itself is returned by value, for
// the caller to place.
CERT_PUBLIC_KEY_INFO LayPublicKeyInfo(LayoutCursor& cursor, const PublicKeyInfoModel& model)
{
    CERT_PUBLIC_KEY_INFO laid{};
    laid.Algorithm = LayAlgorithm(cursor, model.algorithm);
    const CRYPT_DATA_BLOB bits = cursor.Blob(model.publicKey);
    laid.PublicKey = {bits.cbData, bits.pbData, model.unusedBits};
    return laid;
}

} // namespace lz::crypt

extern "C" {

BOOL CryptExportPublicKeyInfo(HCRYPTPROV provider, DWORD keySpec, DWORD encodingType, CERT_PUBLIC_KEY_INFO* info,
                              DWORD* infoSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!infoSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        // The encoding type is a bit mask: other bits may accompany X509_ASN_ENCODING and are
        // ignored.
        if (!(encodingType & X509_ASN_ENCODING)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        const std::shared_ptr<ProviderSession> session = Providers().Find(provider);
        if (!session) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        DWORD error = 0;
        const std::optional<KeyPair> pair = LoadKeyPair(*session, keySpec, error);
        if (!pair) return Failed<BOOL>(error, FALSE);
        unsigned char* out = nullptr;
        const int length = i2d_PUBKEY(pair->key.get(), &out);
        if (length <= 0) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        OpenSslBytes owned(out);
        // The span borrows out, which owned keeps alive until the model has its copies.
        const std::optional<PublicKeyInfoModel> model =
            ParsePublicKeyInfo(std::span<const BYTE>(out, static_cast<std::size_t>(length)));
        if (!model) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        return HandOutLayout(
            [&](LayoutCursor& cursor) {
                // Taken first so that the structure leads the layout, ahead of the data it points
                // to. The rest is laid even when head is null, so the cursor meets the same
                // requests either way.
                CERT_PUBLIC_KEY_INFO* head = cursor.Take<CERT_PUBLIC_KEY_INFO>();
                const CERT_PUBLIC_KEY_INFO laid = LayPublicKeyInfo(cursor, *model);
                if (head) *head = laid;
            },
            info, infoSize);
    });
}

} // extern "C"

namespace lz {

std::vector<BYTE> EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info)
{
    crypt::StartCall();
    return crypt::EncodePublicKeyInfo(crypt::ModelOf(info));
}

} // namespace lz
