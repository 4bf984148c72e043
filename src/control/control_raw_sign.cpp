// The control's SignMessageByKey: a bare signature with a named key container.
#include "src/control/control.h"

#include "src/crypto/raw_key_signing.h"
#include "src/foundation/error_report.h"
#include "src/foundation/member_guard.h"
#include "src/foundation/script_text.h"

namespace lz {
namespace {

const char* StepText(RawSignStep step)
{
    switch (step) {
    case RawSignStep::AcquireContext:
        return "crypt acquire context err.";
    case RawSignStep::CreateHash:
        return "crypt create hash err.";
    case RawSignStep::HashData:
        return "crypt hash data err.";
    case RawSignStep::SignatureLength:
        return "crypt sign hash err.";
    case RawSignStep::Sign:
        return "crypt sign2 hash err.";
    case RawSignStep::None:
        break;
    }
    return nullptr;
}

} // namespace

HRESULT Control::SignMessageByKey(BSTR ProviderName, BSTR ContainerName, ALGORITHM_ID algID, BSTR msg, OPTION opt,
                                  LONG lProviderType, LONG lKeySpec, BSTR* signout) noexcept
{
    if (!signout) return E_POINTER;
    *signout = nullptr;
    return GuardMember([&] {
        // A failure leaves the output null, the empty text: a text allocated on a
        // failure path would be lost, since callers do not free outputs of a failed call.
        const unsigned int hashAlgorithm = RawSignatureHash(algID);
        if (hashAlgorithm == 0) return ReportError(CLSID_OrvakZemExt, "no supported alg.", E_BAD_OPTION);
        const auto flags = static_cast<OptionFlags>(opt);
        const ByteBuffer data = DecodeInput(msg, flags, kReadInputText);
        ByteBuffer signature;
        RawSignStep failedStep = RawSignStep::None;
        if (!RawKeySign(ProviderName, ContainerName, static_cast<DWORD>(lProviderType), static_cast<DWORD>(lKeySpec),
                        hashAlgorithm, data, signature, failedStep))
            return ReportError(CLSID_OrvakZemExt, StepText(failedStep), ResultFromLastError());
        *signout = EncodeOutput(signature, flags).detach();
        return S_OK;
    });
}

} // namespace lz
