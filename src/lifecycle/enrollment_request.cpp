/*
 * Builds a signed certificate request for a new or an existing key pair and returns it as Base64
 * text. The key container is opened or created first, then its public key is exported and put into
 * a decoded request template, which is signed with the matching private key. A registry record
 * under the public key's hash then notes where the key lives, so that the certificate can later be
 * joined to it. The settings are updated on the way with the names actually used, and the decoded
 * structures point into buffers that must outlive the signing.
 */
#include "src/lifecycle/enrollment_request.h"

#include "platform/com/activation.h"
#include "platform/crypt/message/object_codec.h"
#include "platform/crypt/provider/provider_errors.h"
#include "platform/crypt/provider/provider_handles.h"
#include "src/foundation/base64.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/result_codes.h"
#include "src/foundation/trace.h"
#include "src/lifecycle/enroll_failure.h"
#include "src/lifecycle/pending_request.h"
#include "src/lifecycle/public_key_hash.h"
#include "src/lifecycle/request_template.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace lz {
namespace {

constexpr EnrollSite kSettingsIncomplete{409, MakeHresult(0x800810A1), u"ProviderName, ContainerName没有正确设置"};
constexpr EnrollSite kOpenContainer{417, MakeHresult(0x80081011), u"打开原密钥容器错误"};
constexpr EnrollSite kOpenKeyPair{426, MakeHresult(0x80081012), u"打开原密钥错误"};
constexpr EnrollSite kCreateContainer{458, MakeHresult(0x80081013), u"创建新密钥容器错误"};
constexpr EnrollSite kProviderNameLength{478, MakeHresult(0x80081014), u"获取CSP名称错误"};
constexpr EnrollSite kProviderName{495, MakeHresult(0x80081014), u"获取CSP名称错误"};
constexpr EnrollSite kGenerateKeyPair{511, MakeHresult(0x80081015), u"产生新密钥对错误"};
// Calls made twice, first for the length and then for the data, have a site for each step with the
// same code and text; 537 and 555 tell the two exports apart.
constexpr EnrollSite kPublicKeyLength{537, MakeHresult(0x80081016), u"导出公钥信息错误"};
constexpr EnrollSite kPublicKey{555, MakeHresult(0x80081016), u"导出公钥信息错误"};
constexpr EnrollSite kSignLength{655, MakeHresult(0x80081019), u"签名证书请求错误"};
constexpr EnrollSite kSign{674, MakeHresult(0x80081019), u"签名证书请求错误"};
constexpr EnrollSite kCreateRecord{709, MakeHresult(0x8008101A), u"创建注册表项失败"};

// The value that the trace of a settings failure carries.
constexpr DWORD kSettingsTraceValue = 0x800F0001;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Room for a structure that the platform writes with what it points at behind it.
using StructureBuffer = std::unique_ptr<BYTE[]>;

// A fresh container name: the UUID's 36-character text.
std::u16string FreshContainerName()
{
    // The text is allocated by the RPC library and goes back through RpcStringFreeA once it has
    // been widened. A failure to produce it surfaces as bad_alloc.
    UUID uuid{};
    (void)UuidCreate(&uuid);
    unsigned char* text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text) throw std::bad_alloc();
    const Bstr wide = WidenAnsi(reinterpret_cast<const char*>(text));
    (void)RpcStringFreeA(&text);
    return std::u16string(wide.view());
}

// Decodes a structure of the platform into a buffer of its own.
bool Decode(LPCSTR structType, std::span<const BYTE> encoded, StructureBuffer& buffer)
{
    DWORD size = 0;
    // The first call gives the size, which covers the structure and the data behind it. Pointers
    // in the decoded structure lead into this buffer, so the caller keeps the buffer for as long
    // as it uses the structure.
    if (!CryptDecodeObject(kEncoding, structType, encoded.data(), static_cast<DWORD>(encoded.size()), 0, nullptr,
                           &size))
        return false;
    buffer = std::make_unique<BYTE[]>(size);
    return CryptDecodeObject(kEncoding, structType, encoded.data(), static_cast<DWORD>(encoded.size()), 0, buffer.get(),
                             &size) == TRUE;
}

// The settings up to their first zero character, as the record and the traces need them.
std::string Narrow(const std::u16string& text)
{
    return NarrowAnsiText(text);
}

// The record keeps the container's name in the ANSI code page, and the acceptance
// opens the container by that name: a name the code page cannot hold would link
// the certificate to another container ("?" for every character it lacks).
bool RecordKeepsName(const std::u16string& name)
{
    // Converts to the code page and back and compares. A name with a zero character inside fails
    // as well, since c_str() cuts the narrow form there and the lengths differ.
    return WidenAnsi(Narrow(name).c_str()).view() == name;
}

} // namespace

// Names filled into settings stay there even when a later step fails, whereas request is assigned
// at the very end and is untouched by a failure.
HRESULT CreateEnrollmentRequest(EnrollSettings& settings, Bstr& request)
{
    Trace(401, "ProviderName=%s", Narrow(settings.providerName).c_str());
    Trace(403, "old ContainerName=%s", Narrow(settings.containerName).c_str());

    const auto keySpec = static_cast<DWORD>(settings.keySpec);
    const auto providerType = static_cast<DWORD>(settings.providerType);
    ProviderPtr provider;
    KeyPtr key;
    if (settings.useExistingKeySet) {
        // An existing key pair is looked up by both names, so neither default applies here. No
        // platform call has failed yet, hence the platform error of 0.
        if (settings.containerName.empty() || settings.providerName.empty()) {
            return FailAtSite(kSettingsIncomplete, "ProviderName, ContainerName没有正确设置: hRet = %08x",
                              kSettingsTraceValue, 0);
        }
        // Checked before the container is opened. No platform call has run, so
        // NTE_BAD_KEYSET_PARAM is supplied as the error for both the trace and the record.
        if (!RecordKeepsName(settings.containerName))
            return FailAtSite(kOpenContainer, "CryptAcquireContextW打开原密钥容器错误: hRet = %08x",
                              NTE_BAD_KEYSET_PARAM, NTE_BAD_KEYSET_PARAM);
        if (!CryptAcquireContextW(provider.put(), settings.containerName.c_str(), settings.providerName.c_str(),
                                  providerType, 0) ||
            !provider)
            return FailAtSiteWithLastError(kOpenContainer, "CryptAcquireContextW打开原密钥容器错误: hRet = %08x");
        if (!CryptGetUserKey(provider.get(), keySpec, key.put()) || !key)
            return FailAtSiteWithLastError(kOpenKeyPair, "CryptGetUserKey打开原密钥错误: hRet = %08x");
    } else {
        // The fresh name is written back to the settings, where the record and the caller find it.
        // Another call with the same settings would ask for this same container.
        if (settings.containerName.empty()) settings.containerName = FreshContainerName();
        // The check comes before the creation, so no container is made under a name that the
        // record could not keep.
        if (!RecordKeepsName(settings.containerName))
            return FailAtSite(kCreateContainer, "CryptAcquireContextW创建新密钥容器错误: hRet = %08x",
                              NTE_BAD_KEYSET_PARAM, NTE_BAD_KEYSET_PARAM);
        // CRYPT_NEWKEYSET fails when the container already exists, which keeps this branch from
        // adding a key to someone else's container.
        if (!CryptAcquireContextW(provider.put(), settings.containerName.c_str(), settings.providerName.c_str(),
                                  providerType, CRYPT_NEWKEYSET))
            return FailAtSiteWithLastError(kCreateContainer, "CryptAcquireContextW创建新密钥容器错误: hRet = %08x");
        // The record must name the provider that was really used, so an empty setting is replaced
        // by the name which the opened provider reports.
        if (settings.providerName.empty()) {
            DWORD length = 0;
            if (!CryptGetProvParam(provider.get(), PP_NAME, nullptr, &length, 0))
                return FailAtSiteWithLastError(kProviderNameLength, "CryptGetProvParam获取CSP名称错误: hRet = %08x");
            // PP_NAME yields narrow characters even though the context was opened through the wide
            // function, hence the char buffer and the widening below.
            std::vector<char> name(length + 1, '\0');
            DWORD size = length + 1;
            if (!CryptGetProvParam(provider.get(), PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0))
                return FailAtSiteWithLastError(kProviderName, "CryptGetProvParam获取CSP名称错误: hRet = %08x");
            // Works whether or not the provider counts the terminator: "ABC" reported as 3 ends at
            // index 3, reported as 4 at index 4, and both lie inside the buffer of length + 1.
            name[std::min<std::size_t>(size, length)] = '\0';
            settings.providerName = std::u16string(WidenAnsi(name.data()).view());
        }
        // The flags word carries the key length in its upper half: 0x04000001 asks for a 1024-bit
        // exportable key.
        if (!CryptGenKey(provider.get(), keySpec, static_cast<DWORD>(settings.genKeyFlags), key.put()))
            return FailAtSiteWithLastError(kGenerateKeyPair, "CryptGenKey产生新密钥对错误: hRet = %08x");
    }
    Trace(518, "ProviderName=%s", Narrow(settings.providerName).c_str());
    Trace(521, "ContainerName=%s", Narrow(settings.containerName).c_str());

    DWORD publicKeySize = 0;
    if (!CryptExportPublicKeyInfo(provider.get(), keySpec, kEncoding, nullptr, &publicKeySize))
        return FailAtSiteWithLastError(kPublicKeyLength, "CryptExportPublicKeyInfo导出公钥信息错误: hRet = %08x");
    // Sized by the first call, since the algorithm identifier and key bits lie behind the
    // structure in the same buffer.
    StructureBuffer publicKeyBuffer = std::make_unique<BYTE[]>(publicKeySize);
    auto* publicKey = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKeyBuffer.get());
    if (!CryptExportPublicKeyInfo(provider.get(), keySpec, kEncoding, publicKey, &publicKeySize))
        return FailAtSiteWithLastError(kPublicKey, "CryptExportPublicKeyInfo导出公钥信息错误: hRet = %08x");

    // The template's envelope, and its request information with the new key in place.
    StructureBuffer envelopeBuffer;
    StructureBuffer requestInfoBuffer;
    // Two layers are decoded: the outer one gives the bytes to be signed and the signature
    // algorithm, the inner one the request's fields. The inner input points into envelopeBuffer.
    if (!Decode(X509_CERT, RequestTemplate(), envelopeBuffer)) return ResultFromLastError();
    const auto* envelope = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(envelopeBuffer.get());
    if (!Decode(X509_CERT_REQUEST_TO_BE_SIGNED, AsBytes(envelope->ToBeSigned), requestInfoBuffer))
        return ResultFromLastError();
    auto* requestInfo = reinterpret_cast<CERT_REQUEST_INFO*>(requestInfoBuffer.get());
    // This copies the structure but not what it points at, so publicKeyBuffer must live until both
    // signing calls are done. The template's other fields go into the request unchanged.
    requestInfo->SubjectPublicKeyInfo = *publicKey;

    DWORD signedSize = 0;
    // The first call asks for the length; the signature algorithm comes from the template's
    // envelope, so it has to suit the key in the container.
    if (!CryptSignAndEncodeCertificate(provider.get(), keySpec, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                       requestInfo, &envelope->SignatureAlgorithm, nullptr, nullptr, &signedSize))
        return FailAtSiteWithLastError(kSignLength, "CryptSignAndEncodeCertificate签名证书请求错误: hRet = %08x");
    std::vector<BYTE> signedRequest(signedSize);
    if (!CryptSignAndEncodeCertificate(provider.get(), keySpec, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                       requestInfo, &envelope->SignatureAlgorithm, nullptr, signedRequest.data(),
                                       &signedSize))
        return FailAtSiteWithLastError(kSign, "CryptSignAndEncodeCertificate签名证书请求错误: hRet = %08x");
    // The length first reported can exceed what is written, so the surplus is cut off before
    // encoding.
    signedRequest.resize(signedSize);

    // The hash is the join between request and reply: the acceptance hashes the certificate's
    // public key with the same function and looks for the record under it.
    const std::optional<std::string> hash = PublicKeyHash(*publicKey);
    if (!hash) return ResultFromLastError();
    PendingRequest record;
    record.providerName = Narrow(settings.providerName);
    record.containerName = Narrow(settings.containerName);
    record.keySpec = keySpec;
    record.providerType = providerType;
    record.publicKeyHash = *hash;
    // The record is written before the request is handed out, so a caller never receives a request
    // whose record could not be stored. The registry error goes to the trace, and the platform
    // error is posted as 0.
    if (const LONG result = WritePendingRequest(record); result != ERROR_SUCCESS)
        return FailAtSite(kCreateRecord, "RegCreateKeyEx创建注册表项失败: lRet = %08x", static_cast<DWORD>(result), 0);

    request = WidenAnsi(Base64Encode(signedRequest).c_str());
    return S_OK;
}

} // namespace lz
