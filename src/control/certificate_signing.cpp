// Signing text, logon challenges and files with the certificate's private key.
#include "src/control/certificate.h"

#include "src/consent/file_picker.h"
#include "src/consent/key_consent.h"
#include "src/consent/page_paths.h"
#include "src/consent/prompt_catalogue.h"
#include "src/consent/sign_confirmation.h"
#include "src/crypto/message_files.h"
#include "src/crypto/signing_core.h"
#include "src/foundation/error_report.h"
#include "src/foundation/file.h"
#include "src/foundation/module_member_guard.h"
#include "src/foundation/script_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace lz {
namespace {

constexpr std::u16string_view kLogonPrefix = u"LOGONDATA:";

DWORD Sign(PCCERT_CONTEXT certificate, const ByteBuffer& content, OptionFlags opt, ByteBuffer& signedMessage)
{
    return SignBytes(certificate, content.bytes(), opt, FindIssuer, signedMessage);
}

// The source the user names in the open dialog when the script named none.
// S_OK: path is the chosen file; S_FALSE: cancelled, and the call succeeds with
// nothing made; a failure: the call's result.
HRESULT PickUnnamedSource(std::string& path)
{
    if (!path.empty()) return S_OK;
    const PickedFile picked = PickFile(FileProfile::SignOpen);
    switch (picked.outcome) {
    case PickedFile::Outcome::Chosen:
        path = picked.path;
        return S_OK;
    case PickedFile::Outcome::Cancelled:
        return S_FALSE;
    case PickedFile::Outcome::Failed:
        break;
    }
    return ResultFromPlatformError(picked.error);
}

// SignFile's file: the name passed (after the user's consent when the host guard
// asks) or the one the user picks, who then needs no prompt. S_OK: sign it;
// S_FALSE: the user cancelled or declined, and the call succeeds with nothing
// made; a failure: the call's result.
HRESULT ChooseSource(ScriptText name, std::string& path)
{
    path = NarrowAnsiText(name);
    if (path.empty()) return PickUnnamedSource(path);
    if (ChecksPagePaths(GuardedMember::SignFile)) {
        if (const HRESULT hr = NormalisePagePath(CLSID_Certificate, path); FAILED(hr)) return hr;
    }
    if (!Asks(GuardedMember::SignFile, Question::BeforeActing)) return S_OK;
    const Bstr shown = WidenAnsi(path.c_str());
    return Confirm(GuardedPrompt::SignFile, PromptInserts{{}, shown.view()});
}

// SignFileEx's two files: a page's names are checked before any window opens, an
// empty source is picked, and one prompt names both when the host guard asks.
HRESULT ChooseFiles(ScriptText sourceName, ScriptText destinationName, std::string& source, std::string& destination)
{
    source = NarrowAnsiText(sourceName);
    destination = NarrowAnsiText(destinationName);
    if (ChecksPagePaths(GuardedMember::SignFileEx)) {
        if (!source.empty()) {
            if (const HRESULT hr = NormalisePagePath(CLSID_Certificate, source); FAILED(hr)) return hr;
        }
        if (const HRESULT hr = NormalisePagePath(CLSID_Certificate, destination); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = PickUnnamedSource(source); hr != S_OK) return hr;
    if (!Asks(GuardedMember::SignFileEx, Question::BeforeActing)) return S_OK;
    const Bstr shownSource = WidenAnsi(source.c_str());
    const Bstr shownDestination = WidenAnsi(destination.c_str());
    return Confirm(GuardedPrompt::SignFileEx, {.subject = {},
                                               .path = shownSource.view(),
                                               .destination = shownDestination.view(),
                                               .replaced = PathExists(destination)});
}

} // namespace

HRESULT Certificate::ConfirmKeyForSite(GuardedMember member) const
{
    if (!Asks(member, Question::KeyUse)) return S_OK;
    return ConfirmKeyUse(member, GuardedPrompt::UseKeyToSign, context_.get(), SubjectText(), IssuerText());
}

HRESULT Certificate::SignMessage(BSTR msg, OPTION opt, BSTR* signout) noexcept
{
    if (!context_ || !signout) return E_POINTER;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        const ByteBuffer content = DecodeInput(msg, flags, kReadInputText);
        if (Asks(GuardedMember::SignMessage, Question::BeforeActing)) {
            // Encoded data is not shown; the dialog says it is not plain text.
            std::optional<std::u16string> shown;
            if (!(flags & (option::INPUT_BASE64 | option::INPUT_HEX)))
                shown = TextAsSigned(content, (flags & option::PLAINTEXT_UTF8) != 0);
            if (const HRESULT confirmed = ConfirmSigning(languageFlag_, shown, SubjectText(), IssuerText());
                FAILED(confirmed)) {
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

HRESULT Certificate::SignLogonData(BSTR msg, OPTION opt, BSTR* signout) noexcept
{
    if (!context_ || !signout) return E_POINTER;
    if (!ScriptText(msg).view().starts_with(kLogonPrefix)) return E_INVALIDARG;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        // The whole text, prefix included. A web site's first use of this key asks.
        if (const HRESULT hr = ConfirmKeyForSite(GuardedMember::SignLogonData); FAILED(hr)) return hr;
        const ByteBuffer content = NarrowAnsi(msg);
        ByteBuffer signedMessage;
        if (const DWORD error = Sign(context_.get(), content, flags, signedMessage))
            return ResultFromPlatformError(error);
        *signout = EncodeOutput(signedMessage, flags).detach();
        return S_OK;
    });
}

HRESULT Certificate::SignFile(BSTR fn, OPTION opt, BSTR* signout) noexcept
{
    if (!context_ || !signout) return E_POINTER;
    return GuardMember([&] {
        std::string source;
        if (const HRESULT chosen = ChooseSource(fn, source); chosen != S_OK) return SUCCEEDED(chosen) ? S_OK : chosen;
        if (const HRESULT hr = ConfirmKeyForSite(GuardedMember::SignFile); FAILED(hr)) return hr;
        const auto flags = static_cast<OptionFlags>(opt);
        const ByteBuffer content = ReadWholeFile(source);
        ByteBuffer signedMessage;
        if (const DWORD error = Sign(context_.get(), content, flags, signedMessage))
            return ResultFromPlatformError(error);
        *signout = EncodeOutput(signedMessage, flags).detach();
        return S_OK;
    });
}

HRESULT Certificate::SignFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet) noexcept
{
    if (!context_ || !bRet) return E_POINTER;
    return GuardMember([&] {
        std::string source;
        std::string destination;
        if (const HRESULT chosen = ChooseFiles(srcFileName, destFileName, source, destination); chosen != S_OK)
            return SUCCEEDED(chosen) ? S_OK : chosen;
        if (const HRESULT hr = ConfirmKeyForSite(GuardedMember::SignFileEx); FAILED(hr)) return hr;
        // Read, signed and written a piece at a time; the destination is created or
        // replaced only once the whole signature is written.
        try {
            if (const DWORD error = SignFileTo(context_.get(), source, destination, static_cast<OptionFlags>(opt),
                                               FindIssuer))
                return ResultFromPlatformError(error);
        } catch (const OutputFileFailure& failure) {
            *bRet = VARIANT_FALSE;
            SetLastError(failure.lastError());
            return ResultFromPlatformError(failure.lastError());
        }
        *bRet = VARIANT_TRUE;
        return S_OK;
    });
}

} // namespace lz
