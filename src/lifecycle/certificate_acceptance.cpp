#include "src/lifecycle/certificate_acceptance.h"

#include "platform/crypt/crypt.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/provider/provider_handles.h"
#include "src/foundation/base64.h"
#include "src/foundation/result_codes.h"
#include "src/foundation/trace.h"
#include "src/lifecycle/enroll_failure.h"
#include "src/lifecycle/pending_request.h"
#include "src/lifecycle/public_key_hash.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace lz {
namespace {

// The query and the type check of one registry value share code and text, so the site number alone
// tells them apart: 945 means that ProviderName could not be queried, 950 that it had another
// type.
constexpr EnrollSite kNotAMessage{875, MakeHresult(0x80081021), u"解析PKCS7错误"};
constexpr EnrollSite kProviderNameQuery{945, MakeHresult(0x80081022), u"注册表配置项ProviderName错误"};
constexpr EnrollSite kProviderNameType{950, MakeHresult(0x80081022), u"注册表配置项ProviderName错误"};
constexpr EnrollSite kContainerNameQuery{973, MakeHresult(0x80081023), u"注册表配置项ContainerName错误"};
constexpr EnrollSite kContainerNameType{978, MakeHresult(0x80081023), u"注册表配置项ContainerName错误"};
constexpr EnrollSite kProviderTypeQuery{1001, MakeHresult(0x80081024), u"注册表配置项ProviderType错误"};
constexpr EnrollSite kProviderTypeType{1006, MakeHresult(0x80081024), u"注册表配置项ProviderType错误"};
constexpr EnrollSite kKeySpecQuery{1029, MakeHresult(0x80081025), u"注册表配置项KeySpec错误"};
constexpr EnrollSite kKeySpecType{1034, MakeHresult(0x80081025), u"注册表配置项KeySpec错误"};
constexpr EnrollSite kOpenMy{1059, MakeHresult(0x80081026), u"打开证书库My错误"};
constexpr EnrollSite kAddToMy{1088, MakeHresult(0x80081027), u"添加证书My错误"};
constexpr EnrollSite kOpenContainer{1110, MakeHresult(0x80081028), u"获取证书密钥CSP错误"};
constexpr EnrollSite kOpenKeyPair{1119, MakeHresult(0x80081029), u"获取证书密钥错误"};

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Only the first certificates of a reply are looked at.
constexpr DWORD kMostCertificates = 10;
// The key link is set with this flag value.
constexpr DWORD kKeyLinkFlags = 1;

// How one value of the record is read and where its failures are reported.
struct RecordValue {
    const char* name;
    DWORD type;
    // The sites are held by reference, so they need static storage; the constexpr tables below
    // depend on that as well.
    const EnrollSite& querySite;
    const char* queryTrace;
    const EnrollSite& typeSite;
    const char* typeTrace;
};

constexpr RecordValue kProviderNameValue{
    "ProviderName",     REG_SZ,
    kProviderNameQuery, "RegQueryValueEx注册表配置项ProviderName错误: lRet = %08x",
    kProviderNameType,  "RegQueryValueEx注册表配置项ProviderName错误: vType = %08x"};
constexpr RecordValue kContainerNameValue{
    "ContainerName",     REG_SZ,
    kContainerNameQuery, "RegQueryValueEx注册表配置项ContainerName错误: lRet = %08x",
    kContainerNameType,  "RegQueryValueEx注册表配置项ContainerName错误: vType = %08x"};
constexpr RecordValue kProviderTypeValue{
    "ProviderType",     REG_DWORD,
    kProviderTypeQuery, "RegQueryValueEx注册表配置项ProviderType错误: lRet = %08x",
    kProviderTypeType,  "RegQueryValueEx注册表配置项ProviderType错误: vType = %08x"};
constexpr RecordValue kKeySpecValue{"KeySpec",     REG_DWORD,
                                    kKeySpecQuery, "RegQueryValueEx注册表配置项KeySpec错误: lRet = %08x",
                                    kKeySpecType,  "RegQueryValueEx注册表配置项KeySpec错误: vType = %08x"};

// Asks for the value's type and size; a failure or another type ends the call.
[[nodiscard]] HRESULT QueryValue(HKEY key, const RecordValue& value, DWORD& size)
{
    DWORD type = REG_NONE;
    size = 0;
    // With no data buffer the call reports just type and size. Registry functions return their
    // error instead of setting the last error, so the result itself goes to the trace and the
    // platform error is posted as 0.
    if (const LONG result = RegQueryValueExA(key, value.name, nullptr, &type, nullptr, &size); result != ERROR_SUCCESS)
        return FailAtSite(value.querySite, value.queryTrace, static_cast<DWORD>(result), 0);
    if (type != value.type) return FailAtSite(value.typeSite, value.typeTrace, type, 0);
    return S_OK;
}

// A text value: the bytes the registry returns, as many as it counts.
[[nodiscard]] HRESULT ReadText(HKEY key, const RecordValue& value, std::string& text)
{
    DWORD size = 0;
    if (const HRESULT hr = QueryValue(key, value, size); FAILED(hr)) return hr;
    // The extra byte gives the second read a valid buffer even for a value of size 0.
    std::vector<char> bytes(size + 1, '\0');
    DWORD read = size + 1;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, value.name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &read) !=
        ERROR_SUCCESS)
        read = 0;
    // The count is capped at the size first reported, and a terminator stored with the value stays
    // in the text: "abc" stored in 4 bytes gives 4 characters. Code that passes the text on
    // therefore uses c_str(), which ends at the first zero.
    text.assign(bytes.data(), std::min(read, size));
    return S_OK;
}

// The value has passed the type check before number is touched, so a failed query leaves the
// caller's number as it was.
[[nodiscard]] HRESULT ReadNumber(HKEY key, const RecordValue& value, DWORD& number)
{
    DWORD size = 0;
    if (const HRESULT hr = QueryValue(key, value, size); FAILED(hr)) return hr;
    number = 0;
    DWORD read = sizeof number;
    DWORD type = REG_NONE;
    (void)RegQueryValueExA(key, value.name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &read);
    return S_OK;
}

CertStorePtr OpenUserStore(const char16_t* name)
{
    // Opens the current user's store of that name. A null result is left to the caller: the
    // authority path carries on with S_OK, while the "My" path reports it.
    return CertStorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name));
}

bool SelfSigned(const CERT_INFO& info)
{
    // Compares the encoded subject and issuer names byte by byte; the signature plays no part in
    // the choice. Two empty names count as equal, and memcmp is then not reached.
    return info.Subject.cbData == info.Issuer.cbData &&
           (info.Subject.cbData == 0 || std::memcmp(info.Subject.pbData, info.Issuer.pbData, info.Subject.cbData) == 0);
}

// An authority certificate: into "Root" or "Ca", keeping a copy already there.
// None of the store's steps is examined; only a refused root ends the call.
[[nodiscard]] HRESULT InstallAuthorityCertificate(PCCERT_CONTEXT certificate, const RootInstallConsent& askBeforeRoot)
{
    // This one test picks both the store and whether consent is needed: equal names lead to "Root"
    // and the question, different names to "Ca" without one.
    const bool root = SelfSigned(*certificate->pCertInfo);
    const CertStorePtr store = OpenUserStore(root ? u"Root" : u"Ca");
    if (!store) return S_OK;
    if (root && askBeforeRoot) {
        // A root already trusted changes nothing, so it is not asked about again.
        const CertContextPtr present(
            CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_EXISTING, certificate, nullptr));
        if (present) return S_OK;
        // The comparison is with S_OK rather than FAILED, so a success code such as S_FALSE also
        // declines the installation and travels back to the caller.
        if (const HRESULT hr = askBeforeRoot(certificate); hr != S_OK) return hr;
    }
    (void)CertAddCertificateContextToStore(store.get(), certificate, CERT_STORE_ADD_USE_EXISTING, nullptr);
    return S_OK;
}

// The certificate's DER stored with the record's key pair; the container refusing
// the certificate is not examined.
[[nodiscard]] HRESULT WriteCertificateToContainer(PCCERT_CONTEXT certificate, const PendingRequest& record)
{
    ProviderPtr provider;
    if (!CryptAcquireContextA(provider.put(), record.containerName.c_str(), record.providerName.c_str(),
                              record.providerType, 0) ||
        !provider) {
        // The error is saved before anything else can replace it, since both the trace and the
        // record need it. This site calls Trace itself because its format takes the provider's
        // name as well, which FailAtSite has no room for.
        const DWORD error = GetLastError();
        Trace(kOpenContainer.site - 1, "CryptAcquireContext获取证书密钥CSP错误: cspName = %s, hRet = %08x",
              record.providerName.c_str(), static_cast<unsigned>(error));
        return ReportEnrollFailure(kOpenContainer, error);
    }
    KeyPtr key;
    // A container can hold a signature pair and an exchange pair; keySpec from the record picks
    // the one that the request was made with.
    if (!CryptGetUserKey(provider.get(), record.keySpec, key.put()) || !key)
        return FailAtSiteWithLastError(kOpenKeyPair, "CryptGetUserKey获取证书密钥错误: hRet = %08x");
    (void)CryptSetKeyParam(key.get(), KP_CERTIFICATE, certificate->pbCertEncoded, 0);
    return S_OK;
}

// A requested certificate: into "My" linked to the record's key container, then
// the record goes.
[[nodiscard]] HRESULT InstallRequestedCertificate(PCCERT_CONTEXT certificate, RegistryKeyPtr recordKey,
                                                  const std::string& recordPath, bool writeCertToCsp)
{
    PendingRequest record;
    // All four values are read before any store is opened, so a record with a missing or mistyped
    // value ends the call with nothing installed for this certificate and the record still in
    // place.
    if (const HRESULT hr = ReadText(recordKey.get(), kProviderNameValue, record.providerName); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadText(recordKey.get(), kContainerNameValue, record.containerName); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadNumber(recordKey.get(), kProviderTypeValue, record.providerType); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadNumber(recordKey.get(), kKeySpecValue, record.keySpec); FAILED(hr)) return hr;

    {
        // The block closes the store before the record is deleted. Failures inside it return with
        // the record kept, so the same reply can be accepted again.
        const CertStorePtr my = OpenUserStore(u"My");
        if (!my) return FailAtSiteWithLastError(kOpenMy, "CertOpenStore打开证书库My错误: hRet = %08x");
        // The link is set on the context before it is added, because the store's copy takes over
        // the context's properties; set afterwards, it would not reach the copy in "My". The names
        // go through c_str() to lose a stored terminator.
        KeyProviderInfo link;
        link.containerName = std::u16string(WidenAnsi(record.containerName.c_str()).view());
        link.providerName = std::u16string(WidenAnsi(record.providerName.c_str()).view());
        link.providerType = record.providerType;
        link.keySpec = record.keySpec;
        (void)SetKeyProviderInfo(certificate, link, kKeyLinkFlags);
        // Replacing an existing copy makes the new key link take effect even when the same
        // certificate is already in "My".
        if (!CertAddCertificateContextToStore(my.get(), certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            const DWORD error = GetLastError();
            return FailAtSite(kAddToMy, "CertAddCertificateContextToStore添加证书My错误: hRet = %08x", error, error);
        }
    }
    // The handle is closed first, because Windows removes a deleted key only once its last handle
    // is closed.
    recordKey.reset();
    (void)RegDeleteKeyA(HKEY_CURRENT_USER, recordPath.c_str());

    // The values were copied into record above, so they outlive the registry key. A failure here
    // is returned with the certificate already in "My" and the record already deleted.
    if (writeCertToCsp) return WriteCertificateToContainer(certificate, record);
    return S_OK;
}

// Certificate index of the message as a context; null with the platform's last error.
CertContextPtr MessageCertificate(HCRYPTMSG message, DWORD index)
{
    DWORD size = 0;
    // The first call asks for the size and the second fills the buffer. The context keeps its own
    // copy of the encoding, so the local vector may go when the function returns.
    if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, index, nullptr, &size)) return nullptr;
    std::vector<BYTE> encoded(size);
    if (!CryptMsgGetParam(message, CMSG_CERT_PARAM, index, encoded.data(), &size)) return nullptr;
    return CertContextPtr(CertCreateCertificateContext(kEncoding, encoded.data(), size));
}

} // namespace

HRESULT AcceptCertificateReply(ScriptText reply, bool writeCertToCsp, const RootInstallConsent& askBeforeRoot)
{
    const ByteBuffer encoded = Base64Decode(NarrowAnsiText(reply), Base64Form::WholeText);
    const CryptMessagePtr message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    // TRUE marks this as the final piece: the whole reply is handed over at once. The message type
    // was given as 0, so it is taken from the data itself.
    if (!message || !CryptMsgUpdate(message.get(), encoded.data(), encoded.size(), TRUE))
        return FailAtSiteWithLastError(kNotAMessage, "CryptMsgUpdate解析PKCS7错误: hRet = %08x");

    DWORD count = 0;
    DWORD size = sizeof count;
    // A message whose count cannot be read is treated as holding no certificates, and the call
    // then ends with S_OK.
    if (!CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &size)) count = 0;

    // With 12 certificates in the reply, indices 0 to 9 are handled and the last two are passed
    // over.
    for (DWORD index = 0; index < std::min(count, kMostCertificates); ++index) {
        const CertContextPtr certificate = MessageCertificate(message.get(), index);
        if (!certificate) return ResultFromLastError();
        const std::optional<std::string> hash = PublicKeyHash(certificate->pCertInfo->SubjectPublicKeyInfo);
        const std::string path = hash ? PendingRequestPath(*hash) : std::string();
        HKEY opened = nullptr;
        // A key that cannot be hashed is handled like one without a record. KEY_ALL_ACCESS means
        // that a record which exists but cannot be opened with full rights takes the authority
        // path too.
        if (!hash || RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) {
            // Anything but S_OK stops the loop here, so that a consent answer such as S_FALSE ends
            // the call; the other branch stops on failures alone.
            if (const HRESULT hr = InstallAuthorityCertificate(certificate.get(), askBeforeRoot); hr != S_OK) return hr;
            continue;
        }
        if (const HRESULT hr =
                InstallRequestedCertificate(certificate.get(), RegistryKeyPtr(opened), path, writeCertToCsp);
            FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace lz
