// Decrypting messages and files addressed to the user's certificates.
#include "src/control/control.h"

#include "src/consent/key_consent.h"
#include "src/consent/page_paths.h"
#include "src/consent/prompt_catalogue.h"
#include "src/control/certificate.h"
#include "src/control/store_holder.h"
#include "src/crypto/envelope.h"
#include "src/crypto/message_files.h"
#include "src/foundation/base64.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/file.h"
#include "src/foundation/hex.h"
#include "src/foundation/module_member_guard.h"
#include "src/foundation/script_text.h"

#include <functional>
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

// How a message is opened with a store's keys: in one buffer, or from a file a
// piece at a time. Each is false with the platform's last error.
struct MessageOpener {
    std::function<bool(HCERTSTORE, std::vector<CertContextPtr>&)> findRecipients;
    std::function<bool(HCERTSTORE)> decrypt;
};

// The plaintext of the message for a certificate of the current user's personal
// store, opened for this call alone. For a web site the certificate is found
// before any key is used, and the user is asked about it once.
HRESULT DecryptWithPersonalStore(GuardedMember member, const MessageOpener& opener)
{
    std::unique_ptr<StoreHolder> holder;
    if (const HRESULT hr = StoreHolder::OpenSystemStore("My", 0, 0, holder); FAILED(hr)) return hr;
    if (!Asks(member, Question::KeyUse)) {
        if (!opener.decrypt(holder->Store())) return ResultFromLastError();
        return S_OK;
    }
    std::vector<CertContextPtr> addressed;
    // None addressed: the platform's error, and nothing to ask about.
    if (!opener.findRecipients(holder->Store(), addressed)) return ResultFromLastError();
    const PCCERT_CONTEXT recipient = ChooseRecipient(addressed);
    if (const HRESULT hr =
            ConfirmKeyUse(member, GuardedPrompt::UseKeyToDecrypt, recipient, NameText(recipient->pCertInfo->Subject),
                          NameText(recipient->pCertInfo->Issuer));
        FAILED(hr))
        return hr;
    // That key alone: the one the user was asked about.
    const CertStorePtr alone = StoreOfCertificate(recipient);
    if (!alone || !opener.decrypt(alone.get())) return ResultFromLastError();
    return S_OK;
}

} // namespace

HRESULT Control::DecryptMessage(BSTR p7msg, OPTION opt, BSTR* msg) noexcept
{
    if (!msg) return E_POINTER;
    *msg = nullptr;
    return GuardMember([&] {
        const auto flags = static_cast<OptionFlags>(opt);
        const ByteBuffer message = DecodeInput(p7msg, flags, kReadInputAnsi);
        ByteBuffer plaintext;
        const MessageOpener opener{
            [&](HCERTSTORE store, std::vector<CertContextPtr>& addressed) {
                return FindRecipients(store, message, addressed);
            },
            [&](HCERTSTORE store) { return DecryptBytes(store, message, plaintext); }};
        if (const HRESULT hr = DecryptWithPersonalStore(GuardedMember::DecryptMessage, opener); FAILED(hr)) return hr;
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
            if (const HRESULT hr = ConfirmPagePaths(GuardedMember::DecryptFileEx, GuardedPrompt::DecryptFile, CLSID_OrvakZemExt, source, destination);
                hr != S_OK)
                return hr;
            // Read, decrypted and written a piece at a time; the plaintext is written as
            // decrypted, whatever the output bits say, and for its owner alone.
            File input(source, "rb");
            const MessageOpener opener{
                [&](HCERTSTORE store, std::vector<CertContextPtr>& addressed) {
                    return FindFileRecipients(store, input, flags, addressed);
                },
                [&](HCERTSTORE store) { return DecryptFileTo(store, input, destination, flags); }};
            if (const HRESULT hr = DecryptWithPersonalStore(GuardedMember::DecryptFileEx, opener); FAILED(hr)) return hr;
            *bRet = VARIANT_TRUE;
            return S_OK;
        },
        [&](HRESULT result) {
            *bRet = VARIANT_FALSE;
            return result;
        });
}

} // namespace lz
