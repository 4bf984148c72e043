// Opening stores and reading them back, for the store tests.
#pragma once

#include "platform/base/bstr.h"
#include "platform/crypt/crypt.h"
#include "platform/registry/registry.h"
#include "tests/support/test_certificates.h"

#include <string>
#include <vector>

namespace lz::test {

inline CertStorePtr OpenSystem(const std::u16string& name, DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER)
{
    // Without CERT_STORE_OPEN_EXISTING_FLAG in flags, a store that does not exist yet is created,
    // so a misspelt name gives an empty store rather than an error.
    return CertStorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name.c_str()));
}

// Sets a value of the machine's system-trust settings (Software\LumenaZem\SystemTrust).
inline bool SetSystemTrustValue(const char16_t* name, DWORD type, const BYTE* data, DWORD size)
{
    RegistryKeyPtr key;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\LumenaZem\\SystemTrust", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, key.put(), nullptr) == ERROR_SUCCESS &&
           RegSetValueExW(key.get(), name, 0, type, data, size) == ERROR_SUCCESS;
}

// The machine's root store without the system's anchors, for tests of exactly what
// a store holds (the anchors differ from machine to machine).
inline bool TurnSystemAnchorsOff()
{
    const DWORD off = 0;
    return SetSystemTrustValue(u"Enabled", REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
}

inline CertStorePtr OpenMemory() { return CertStorePtr(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)); }

inline CertContextPtr Parse(const std::vector<std::uint8_t>& der)
{
    return CertContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                       static_cast<DWORD>(der.size())));
}

// The subject's common name (the X.500 text after "CN=").
inline std::string CommonName(PCCERT_CONTEXT context)
{
    const std::string text = Utf16ToUtf8(NameToString(context->pCertInfo->Subject));
    const auto at = text.find("CN=");
    // Everything after the first "CN=" is kept, including attributes printed behind it; a name
    // without one comes back whole.
    return at == std::string::npos ? text : text.substr(at + 3);
}

// The common names of the store's certificates in enumeration order.
inline std::vector<std::string> Names(HCERTSTORE store)
{
    std::vector<std::string> names;
    // Each enumeration call frees the context passed in, so nothing is left to free when the loop
    // ends with null; leaving it early would need CertFreeCertificateContext.
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context))) names.push_back(CommonName(context));
    return names;
}

// The blob points into text without copying, so the text must outlive it, and the cast is sound
// only for calls that just read.
inline CRYPT_DATA_BLOB Blob(std::string_view text)
{
    return CRYPT_DATA_BLOB{static_cast<DWORD>(text.size()),
                           reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
}

inline std::string PropertyText(PCCERT_CONTEXT context, DWORD id)
{
    const auto value = GetCertificateProperty(context, id);
    return value ? std::string(value->begin(), value->end()) : std::string("<none>");
}

} // namespace lz::test
