// The control's SignMessageByKey: a bare signature with a named key container.
#include "src/control/control.h"

#include "platform/crypt/provider/provider_errors.h"
#include "src/consent/prompt_catalogue.h"
#include "src/crypto/raw_key_signing.h"
#include "src/foundation/error_report.h"
#include "src/foundation/module_member_guard.h"
#include "src/foundation/script_text.h"

#include <optional>
#include <string_view>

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
        // The platform takes the name up to its first NUL, which would sign with
        // another container than the one named.
        const ScriptText container(ContainerName);
        if (container.view().find(u'\0') != std::u16string_view::npos)
            return ReportError(CLSID_OrvakZemExt, StepText(RawSignStep::AcquireContext),
                               ResultFromPlatformError(NTE_BAD_KEYSET_PARAM));
        // A page signs nothing with the user's keys unseen; encoded data is not shown.
        // Nor is a text with a NUL, since the dialog would show only what stands
        // before it while all of it is signed.
        if (Asks(GuardedMember::SignMessageByKey, Question::BeforeActing)) {
            const std::u16string_view text = ScriptText(msg).view();
            const bool plain = (flags & (option::INPUT_BASE64 | option::INPUT_HEX)) == 0 &&
                               text.find(u'\0') == std::u16string_view::npos;
            const std::optional<std::u16string_view> shown =
                plain ? std::optional<std::u16string_view>(text) : std::nullopt;
            if (const HRESULT hr =
                    ConfirmKeySigning(languageFlag_, shown, container.view(), ScriptText(ProviderName).view());
                FAILED(hr))
                return hr;
        }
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
