// The OPTION flag word: how a text argument becomes bytes, how result bytes
// become text, and the signing options that travel with them.
#pragma once

#include <cstdint>

namespace lz {

using OptionFlags = std::uint32_t;

// Scoped so that they sit beside the scripting surface's own enumeration.
namespace option {
constexpr OptionFlags INPUT_BASE64 = 1;
constexpr OptionFlags INPUT_HEX = 2;
constexpr OptionFlags OUTPUT_BASE64 = 4;
constexpr OptionFlags OUTPUT_HEX = 8;
constexpr OptionFlags INNER_CONTENT = 16;
constexpr OptionFlags PLAINTEXT_UTF8 = 32;
constexpr OptionFlags MIN_CERTSTORE = 64;
// Second names of 4 and 8: how VerifySignature reads its message text.
constexpr OptionFlags MSG_BASE64 = 4;
constexpr OptionFlags MSG_HEX = 8;
} // namespace option

// How one operation reads one text argument: the bit that selects Base64, the
// bit that selects hexadecimal, and whether PLAINTEXT_UTF8 is honoured.
struct ReadingRule {
    OptionFlags base64Bit;
    OptionFlags hexBit;
    bool honoursUtf8;
};

// SignMessage, SignMessageByKey; VerifySignature's message with the MSG bits.
constexpr ReadingRule kReadInputText{option::INPUT_BASE64, option::INPUT_HEX, true};
constexpr ReadingRule kReadMessageText{option::MSG_BASE64, option::MSG_HEX, true};
// EncryptMessage, DecryptMessage, VerifySignature's signature: the plain form is
// always the ANSI code page.
constexpr ReadingRule kReadInputAnsi{option::INPUT_BASE64, option::INPUT_HEX, false};

} // namespace lz
