// Script text into bytes under every option word and reading rule, and the
// decoders beneath: Base64 in both forms and hexadecimal. The first byte picks
// the option word; the rest is the text, two bytes a UTF-16 unit.
#include "src/foundation/base64.h"
#include "src/foundation/hex.h"
#include "src/foundation/script_text.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const lz::OptionFlags opt = data[0] & 0x7F;
    const std::string_view narrow(reinterpret_cast<const char*>(data + 1), size - 1);
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    try {
        (void)lz::Base64Decode(narrow, lz::Base64Form::Stopping);
        (void)lz::Base64Decode(narrow, lz::Base64Form::WholeText);
        (void)lz::HexDecode(narrow);
        for (const lz::ReadingRule& rule : {lz::kReadInputText, lz::kReadMessageText, lz::kReadInputAnsi}) {
            const lz::ByteBuffer bytes = lz::DecodeInput(lz::ScriptText(std::u16string_view(text)), opt, rule);
            (void)lz::EncodeOutput(bytes, opt);
        }
    } catch (const std::bad_alloc&) {
        // Exhausted memory is a member's E_OUTOFMEMORY, not a finding.
    }
    return 0;
}
