// Decrypting messages and files addressed to the user's certificates.
#include "src/control/control.h"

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

namespace lz {
namespace {

// The plaintext of the message for a certificate of the current user's personal
// store, opened for this call alone.
HRESULT DecryptWithPersonalStore(const ByteBuffer& message, ByteBuffer& plaintext)
{
    std::unique_ptr<StoreHolder> holder;
    if (const HRESULT hr = StoreHolder::OpenSystemStore("My", 0, 0, holder); FAILED(hr)) return hr;
    if (!DecryptBytes(holder->Store(), message, plaintext)) return ResultFromLastError();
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
            const std::string source = NarrowAnsiText(srcFileName);
            const std::string destination = NarrowAnsiText(destFileName);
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
            // The plaintext as decrypted, whatever the output bits say.
            WriteWholeFile(plaintext, destination);
            *bRet = VARIANT_TRUE;
            return S_OK;
        },
        [&](HRESULT result) {
            *bRet = VARIANT_FALSE;
            return result;
        });
}

} // namespace lz
