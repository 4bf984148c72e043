// Signing text, logon challenges and files with the certificate's private key.
#include "src/control/certificate.h"

#include "src/consent/host_guard.h"
#include "src/consent/prompt_catalogue.h"
#include "src/crypto/message_signing.h"
#include "src/foundation/error_report.h"
#include "src/foundation/member_guard.h"
#include "src/foundation/script_text.h"

#include <optional>
#include <string_view>

namespace lz {
namespace {

constexpr std::u16string_view kLogonPrefix = u"LOGONDATA:";

DWORD Sign(PCCERT_CONTEXT certificate, const ByteBuffer& content, OptionFlags opt, ByteBuffer& signedMessage)
{
    return SignBytes(certificate, content.bytes(), opt, FindIssuer, signedMessage);
}

} // namespace

HRESULT Certificate::SignMessage(BSTR msg, OPTION opt, BSTR* signout)
{
    if (!context_ || !signout) return E_POINTER;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        const ByteBuffer content = DecodeInput(msg, flags, kReadInputText);
        if (ConsentRequired()) {
            // Encoded data is not shown; the dialog says it is not plain text.
            std::optional<std::u16string_view> shown;
            if (!(flags & (option::INPUT_BASE64 | option::INPUT_HEX))) shown = ScriptText(msg).view();
            if (const HRESULT confirmed = ConfirmSigning(languageFlag_, shown); FAILED(confirmed)) {
                *signout = nullptr;
                return confirmed;
            }
        }
        ByteBuffer signedMessage;
        if (const DWORD error = Sign(context_.get(), content, flags, signedMessage))
            return ReportError(CLSID_Certificate, "Error while signing", ResultFromPlatformError(error));
        *signout = EncodeOutput(signedMessage, flags).detach();
        return S_OK;
    });
}

HRESULT Certificate::SignLogonData(BSTR msg, OPTION opt, BSTR* signout)
{
    if (!context_ || !signout) return E_POINTER;
    if (!ScriptText(msg).view().starts_with(kLogonPrefix)) return E_INVALIDARG;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        // The whole text, prefix included; never asks.
        const ByteBuffer content = NarrowAnsi(msg);
        ByteBuffer signedMessage;
        if (const DWORD error = Sign(context_.get(), content, flags, signedMessage))
            return ResultFromPlatformError(error);
        *signout = EncodeOutput(signedMessage, flags).detach();
        return S_OK;
    });
}

HRESULT Certificate::SignFile(BSTR, OPTION, BSTR*) { return E_NOTIMPL; }
HRESULT Certificate::SignFileEx(BSTR, BSTR, OPTION, VARIANT_BOOL*) { return E_NOTIMPL; }

} // namespace lz
