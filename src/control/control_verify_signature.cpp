// Verifying detached signatures and handing back their signer.
#include "src/control/control.h"

#include "src/control/certificate.h"
#include "src/crypto/signature_verification.h"
#include "src/foundation/error_report.h"
#include "src/foundation/module_member_guard.h"
#include "src/foundation/script_text.h"

namespace lz {

// Both texts are decoded under the same option flags, the message with kReadMessageText and the
// signature with kReadInputAnsi. A nonzero result of VerifyDetachedSignature becomes a reported
// failure, while 0 goes on to wrap the signer.
HRESULT Control::VerifySignature(BSTR msg, BSTR sign, OPTION opt, ICertificate** signers) noexcept
{
    if (!signers) return E_POINTER;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        const ByteBuffer content = DecodeInput(msg, flags, kReadMessageText);
        const ByteBuffer signature = DecodeInput(sign, flags, kReadInputAnsi);
        CertContextPtr signer;
        if (const DWORD error = VerifyDetachedSignature(content.bytes(), signature.bytes(), signer))
            return ReportError(CLSID_OrvakZemExt, "signature error", ResultFromPlatformError(error));
        if (!signer) return S_OK;
        // Holds the new object's reference until detach passes it to the caller, who must then
        // release it.
        ComPtr<Certificate> wrapped;
        if (const HRESULT made = WrapCertificate(signer.get(), 0, 0, wrapped); FAILED(made)) return made;
        *signers = wrapped.detach();
        return S_OK;
    });
}

} // namespace lz
