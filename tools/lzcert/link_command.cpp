// lzcert link: a certificate to the key container that holds its key pair.
#include "commands.h"
#include "certificate_text.h"

#include "platform/base/bstr.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"

#include <cstdio>
#include <vector>

namespace lzcert {
namespace {

bool ParseNumber(const std::string& text, DWORD& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<DWORD>(std::stoul(text));
    return true;
}

// The key pair of the container whose public key is the certificate's: the key spec
// asked for, or, with none asked, whichever of exchange (1) and signature (2) matches.
// 0 with a message in error when none does.
DWORD MatchingKeySpec(HCRYPTPROV provider, PCCERT_CONTEXT certificate, DWORD asked, std::string& error)
{
    bool anyPair = false;
    for (const DWORD spec : {DWORD{AT_KEYEXCHANGE}, DWORD{AT_SIGNATURE}}) {
        if (asked && spec != asked) continue;
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(provider, spec, X509_ASN_ENCODING, nullptr, &size)) continue;
        std::vector<BYTE> buffer(size);
        auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
        if (!CryptExportPublicKeyInfo(provider, spec, X509_ASN_ENCODING, info, &size)) continue;
        anyPair = true;
        if (CertComparePublicKeyInfo(X509_ASN_ENCODING, &certificate->pCertInfo->SubjectPublicKeyInfo, info))
            return spec;
    }
    if (!anyPair)
        error = asked ? "the container has no key pair of key spec " + std::to_string(asked)
                      : "the container has no key pair";
    else
        error = asked ? "the container's key pair of key spec " + std::to_string(asked) +
                            " is not the certificate's public key"
                      : "no key pair of the container is the certificate's public key";
    return 0;
}

} // namespace

// Sets the key-provider property that names the certificate's private key, once the
// container is found to hold that key.
int Link(const Arguments& arguments)
{
    const auto& operands = arguments.operands;
    if (operands.size() < 4 || operands.size() > 6) return kUsage;
    lz::KeyProviderInfo info;
    info.providerName = lz::Utf8ToUtf16(operands[2]);
    info.containerName = lz::Utf8ToUtf16(operands[3]);
    DWORD asked = 0;
    info.providerType = 1;
    if (operands.size() > 4 && (!ParseNumber(operands[4], asked) || (asked != AT_KEYEXCHANGE && asked != AT_SIGNATURE)))
        return Fail("not a key spec (1 exchange, 2 signature): " + operands[4]);
    if (operands.size() > 5 && !ParseNumber(operands[5], info.providerType))
        return Fail("not a provider type: " + operands[5]);
    if (arguments.machine) info.flags = CRYPT_MACHINE_KEYSET;
    NamedCertificate named;
    if (int result = 0; !FindNamedCertificate(arguments, true, named, result)) return result;
    const lz::CertContextPtr& found = named.certificate;
    if (arguments.force) {
        // Unchecked, for a container that is not there yet (a token not plugged in).
        info.keySpec = asked ? asked : DWORD{AT_KEYEXCHANGE};
        if (!lz::SetKeyProviderInfo(found.get(), info))
            return Fail("cannot link " + operands[1] + ": " + ErrorText(GetLastError()));
        std::printf("linked %s  %s\n", Sha1Text(found.get()).c_str(),
                    KeyLinkText(found.get()).c_str());
        return 0;
    }
    lz::ProviderPtr provider;
    if (!CryptAcquireContextW(provider.put(), info.containerName.c_str(), info.providerName.c_str(),
                              info.providerType, CRYPT_SILENT | info.flags))
        return Fail("no key container \"" + operands[3] + "\" of \"" + operands[2] + "\": " +
                    ErrorText(GetLastError()));
    std::string error;
    info.keySpec = MatchingKeySpec(provider.get(), found.get(), asked, error);
    if (!info.keySpec) return Fail("cannot link " + operands[1] + ": " + error);
    if (!lz::SetKeyProviderInfo(found.get(), info))
        return Fail("cannot link " + operands[1] + ": " + ErrorText(GetLastError()));
    std::printf("linked %s  %s\n", Sha1Text(found.get()).c_str(), KeyLinkText(found.get()).c_str());
    return 0;
}

} // namespace lzcert
