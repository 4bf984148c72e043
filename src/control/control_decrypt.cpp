// Decrypting messages and files addressed to the user's certificates.
#include "src/control/control.h"

#include "platform/ui/requesting_site.h"
#include "src/consent/key_consent.h"
#include "src/consent/page_paths.h"
#include "src/control/certificate.h"
#include "src/control/store_holder.h"
#include "src/crypto/envelope.h"
#include "src/foundation/base64.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/file.h"
#include "src/foundation/hex.h"
#include "src/foundation/member_guard.h"
#include "src/foundation/script_text.h"

#include <memory>
#include <string_view>
#include <vector>

namespace lz {
namespace {

// Which of the addressed certificates a site's message is opened with: one the
// user allowed, else the first not yet asked about, else (every one refused) the
// first, whose refusal stands.
PCCERT_CONTEXT ChooseRecipient(const std::vector<CertContextPtr>& addressed)
{
    for (const CertContextPtr& recipient : addressed)
        if (KeyUseAnswer(recipient.get()) == true) return recipient.get();
    for (const CertContextPtr& recipient : addressed)
        if (!KeyUseAnswer(recipient.get())) return recipient.get();
    return addressed.front().get();
}

// The plaintext of the message for a certificate of the current user's personal
// store, opened for this call alone. For a web site the certificate is found
// before any key is used, and the user is asked about it once.
HRESULT DecryptWithPersonalStore(const ByteBuffer& message, ByteBuffer& plaintext)
{
    std::unique_ptr<StoreHolder> holder;
    if (const HRESULT hr = StoreHolder::OpenSystemStore("My", 0, 0, holder); FAILED(hr)) return hr;
    if (ui::RequestingSite().empty()) {
        if (!DecryptBytes(holder->Store(), message, plaintext)) return ResultFromLastError();
        return S_OK;
    }
    std::vector<CertContextPtr> addressed;
    // None addressed: the platform's error, and nothing to ask about.
    if (!FindRecipients(holder->Store(), message, addressed)) return ResultFromLastError();
    const PCCERT_CONTEXT recipient = ChooseRecipient(addressed);
    if (const HRESULT hr =
            ConfirmKeyUse(GuardedPrompt::UseKeyToDecrypt, recipient, NameText(recipient->pCertInfo->Subject),
                          NameText(recipient->pCertInfo->Issuer));
        FAILED(hr))
        return hr;
    // That key alone: the one the user was asked about.
    if (!DecryptBytesFor(recipient, message, plaintext)) return ResultFromLastError();
    return S_OK;
}

} // namespace

HRESULT Control::DecryptMessage(BSTR p7msg, OPTION opt, BSTR* msg) noexcept
{
    if (!msg) return E_POINTER;
    *msg = nullptr;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        ByteBuffer plaintext;
        if (const HRESULT hr = DecryptWithPersonalStore(DecodeInput(p7msg, flags, kReadInputAnsi), plaintext);
            FAILED(hr))
            return hr;
        *msg = EncodeOutput(plaintext, flags).detach();
        return S_OK;
    });
}

HRESULT Control::DecryptFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet) noexcept
{
    if (!bRet) return E_POINTER;
    return GuardMember(
        [&] {
            const auto flags = static_cast<OptionFlags>(opt);
            std::string source = NarrowAnsiText(srcFileName);
            std::string destination = NarrowAnsiText(destFileName);
            if (const HRESULT hr = ConfirmPagePaths(GuardedPrompt::DecryptFile, CLSID_OrvakZemExt, source, destination);
                hr != S_OK)
                return hr;
            ByteBuffer plaintext;
            {
                ByteBuffer message = ReadWholeFile(source);
                if (flags & (option::INPUT_BASE64 | option::INPUT_HEX)) {
                    // The text up to its first zero byte; the file's bytes go once decoded.
                    std::string_view text = message.chars();
                    text = text.substr(0, text.find('\0'));
                    ByteBuffer decoded = (flags & option::INPUT_BASE64) ? Base64Decode(text, Base64Form::Stopping)
                                                                         : HexDecode(text);
                    message = std::move(decoded);
                }
                if (const HRESULT hr = DecryptWithPersonalStore(message, plaintext); FAILED(hr)) return hr;
            }
            // The plaintext as decrypted, whatever the output bits say; for its owner alone.
            WriteWholeFile(plaintext, destination, FileReaders::Owner);
            *bRet = VARIANT_TRUE;
            return S_OK;
        },
        [&](HRESULT result) {
            *bRet = VARIANT_FALSE;
            return result;
        });
}

} // namespace lz
