// Encrypting text and files to every certificate of the collection.
#include "src/control/certificates.h"

#include "src/consent/page_paths.h"
#include "src/consent/prompt_catalogue.h"
#include "src/control/certificate.h"
#include "src/crypto/envelope.h"
#include "src/crypto/message_files.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/file.h"
#include "src/foundation/module_member_guard.h"
#include "src/foundation/script_text.h"

#include <vector>

namespace lz {
namespace {

// The certificates of the entries in list order; an entry that is not a certificate
// object (E_INVALIDARG) or holds none (E_POINTER) is no recipient, and nothing is
// encrypted then.
HRESULT Recipients(const Certificates& collection, std::vector<PCCERT_CONTEXT>& recipients)
{
    recipients.reserve(collection.Size());
    for (std::size_t i = 0; i < collection.Size(); ++i) {
        const Certificate* certificate = collection.CertificateAt(i);
        if (!certificate) return E_INVALIDARG;
        if (!certificate->Context()) return E_POINTER;
        recipients.push_back(certificate->Context());
    }
    return S_OK;
}

} // namespace

HRESULT Certificates::EncryptMessage(BSTR msg, OPTION opt, BSTR* val) noexcept
{
    if (!val) return E_POINTER;
    *val = nullptr;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        std::vector<PCCERT_CONTEXT> recipients;
        if (const HRESULT hr = Recipients(*this, recipients); FAILED(hr)) return hr;
        const ByteBuffer bytes = DecodeInput(msg, flags, kReadInputAnsi);
        ByteBuffer message;
        if (!EncryptBytes(recipients, bytes, message)) return ResultFromLastError();
        *val = EncodeOutput(message, flags).detach();
        return S_OK;
    });
}

HRESULT Certificates::EncryptFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet) noexcept
{
    if (!bRet) return E_POINTER;
    return GuardMember(
        [&] {
            std::string source = NarrowAnsiText(srcFileName);
            std::string destination = NarrowAnsiText(destFileName);
            if (const HRESULT hr =
                    ConfirmPagePaths(GuardedMember::EncryptFileEx, GuardedPrompt::EncryptFile, CLSID_Certificates, source, destination);
                hr != S_OK)
                return hr;
            File input(source, "rb");
            std::vector<PCCERT_CONTEXT> recipients;
            if (const HRESULT hr = Recipients(*this, recipients); FAILED(hr)) return hr;
            // Read, encrypted and written a piece at a time.
            if (!EncryptFileTo(recipients, input, destination, static_cast<OptionFlags>(opt)))
                return ResultFromLastError();
            *bRet = VARIANT_TRUE;
            return S_OK;
        },
        [&](HRESULT result) {
            *bRet = VARIANT_FALSE;
            return result;
        });
}

} // namespace lz
