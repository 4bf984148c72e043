#include "src/foundation/base64.h"

#include <cstdint>
#include <cstring>

namespace lz {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Twelve input bits give two output characters in one look-up.
template <class Char>
struct EncodePairTable {
    Char pairs[4096][2];
};

template <class Char>
constexpr EncodePairTable<Char> MakeEncodePairTable()
{
    EncodePairTable<Char> table{};
    for (int i = 0; i < 4096; ++i) {
        table.pairs[i][0] = static_cast<Char>(kAlphabet[i >> 6]);
        table.pairs[i][1] = static_cast<Char>(kAlphabet[i & 63]);
    }
    return table;
}

constexpr EncodePairTable<char> kNarrowPairs = MakeEncodePairTable<char>();
constexpr EncodePairTable<char16_t> kWidePairs = MakeEncodePairTable<char16_t>();

template <class Char>
const EncodePairTable<Char>& Pairs()
{
    if constexpr (sizeof(Char) == 1)
        return kNarrowPairs;
    else
        return kWidePairs;
}

template <class Char>
void EncodeInto(std::span<const BYTE> bytes, Char* output)
{
    const auto& pairs = Pairs<Char>().pairs;
    const BYTE* in = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 3) {
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(output, pairs[group >> 12], 2 * sizeof(Char));
        std::memcpy(output + 2, pairs[group & 0xFFF], 2 * sizeof(Char));
        in += 3;
        output += 4;
        left -= 3;
    }
    if (left == 0) return;
    const std::uint32_t b1 = in[0];
    const std::uint32_t b2 = left == 2 ? in[1] : 0;
    output[0] = static_cast<Char>(kAlphabet[b1 >> 2]);
    output[1] = static_cast<Char>(kAlphabet[((b1 & 3) << 4) | (b2 >> 4)]);
    output[2] = left == 2 ? static_cast<Char>(kAlphabet[(b2 & 15) << 2]) : Char('=');
    output[3] = Char('=');
}

// Character classes for decoding: alphabet values 0 to 63, then these.
constexpr BYTE kPad = 64;
constexpr BYTE kEnd = 65;  // the zero byte ends a narrow text
constexpr BYTE kSkip = 66; // everything else contributes nothing

struct ClassTable {
    BYTE classOf[256];
};

constexpr ClassTable MakeClassTable()
{
    ClassTable table{};
    for (int c = 0; c < 256; ++c) table.classOf[c] = kSkip;
    for (int v = 0; v < 64; ++v) table.classOf[static_cast<BYTE>(kAlphabet[v])] = static_cast<BYTE>(v);
    table.classOf[static_cast<BYTE>('=')] = kPad;
    table.classOf[0] = kEnd;
    return table;
}

constexpr ClassTable kDecode = MakeClassTable();

// Two characters in one look-up, indexed by the pair as a little-endian 16-bit
// value: their twelve bits, or kPairSlow when either is not a plain alphabet
// character. Only the alphabet's corner of the table is touched, which stays in
// the first-level cache.
struct DecodePairTable {
    std::uint16_t valueOf[65536];
};
constexpr std::uint16_t kPairSlow = 0x8000;
// Set in a group's value when the group needs the careful path, so that one test
// of several combined groups decides whether the fast path applies.
constexpr std::uint32_t kSlow = std::uint32_t{kPairSlow} << 9;

constexpr DecodePairTable MakeDecodePairTable()
{
    DecodePairTable table{};
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const BYTE a = kDecode.classOf[first];
            const BYTE b = kDecode.classOf[second];
            table.valueOf[first | second << 8] =
                a < 64 && b < 64 ? static_cast<std::uint16_t>(a << 6 | b) : kPairSlow;
        }
    }
    return table;
}

constexpr DecodePairTable kPairDecode = MakeDecodePairTable();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fast decoder stores its bytes little-endian");

// A group's 24 bits, with kSlow set when the group needs the careful path.
inline std::uint32_t GroupValue(const BYTE* in)
{
    std::uint32_t characters;
    std::memcpy(&characters, in, sizeof characters);
    const std::uint32_t high = kPairDecode.valueOf[characters & 0xFFFF];
    const std::uint32_t low = kPairDecode.valueOf[characters >> 16];
    return high << 12 | low | ((high | low) & kPairSlow) << 9; // the flag lands on kSlow
}

// Two groups' six bytes in one store; it writes two bytes beyond them, which the
// output keeps as slack (Base64DecodedCapacity).
inline void StoreSix(BYTE* out, std::uint32_t first, std::uint32_t second)
{
    const std::uint64_t bytes = __builtin_bswap64((std::uint64_t{first} << 24 | second) << 16);
    std::memcpy(out, &bytes, sizeof bytes);
}

// Whole groups of four plain alphabet characters, as long as they last.
inline void DecodeFast(const BYTE*& in, const BYTE* end, BYTE*& out)
{
    while (end - in >= 16) {
        const std::uint32_t a = GroupValue(in);
        const std::uint32_t b = GroupValue(in + 4);
        const std::uint32_t c = GroupValue(in + 8);
        const std::uint32_t d = GroupValue(in + 12);
        if ((a | b | c | d) & kSlow) break;
        StoreSix(out, a, b);
        StoreSix(out + 6, c, d);
        in += 16;
        out += 12;
    }
    while (end - in >= 4) {
        const std::uint32_t group = GroupValue(in);
        if (group & kSlow) break;
        out[0] = static_cast<BYTE>(group >> 16);
        out[1] = static_cast<BYTE>(group >> 8);
        out[2] = static_cast<BYTE>(group);
        in += 4;
        out += 3;
    }
}

// The next group's contributing characters (alphabet or pad), skipping the rest.
// Returns how many were found before the text ended (0 to 4).
inline int GatherGroup(const BYTE*& in, const BYTE* end, BYTE (&values)[4], bool (&pads)[4])
{
    int found = 0;
    while (found < 4 && in != end) {
        const BYTE kind = kDecode.classOf[*in];
        if (kind == kEnd) {
            in = end;
            break;
        }
        ++in;
        if (kind == kSkip) continue;
        pads[found] = kind == kPad;
        values[found] = kind == kPad ? 0 : kind;
        ++found;
    }
    return found;
}

std::size_t DecodeStopping(const BYTE* in, const BYTE* end, BYTE* output)
{
    BYTE* out = output;
    for (;;) {
        DecodeFast(in, end, out);
        BYTE x[4];
        bool pad[4];
        if (GatherGroup(in, end, x, pad) < 4) break;
        out[0] = static_cast<BYTE>(x[0] << 2 | x[1] >> 4);
        if (pad[2]) {
            out += 1;
            break;
        }
        out[1] = static_cast<BYTE>(x[1] << 4 | x[2] >> 2);
        if (pad[3]) {
            out += 2;
            break;
        }
        out[2] = static_cast<BYTE>(x[2] << 6 | x[3]);
        out += 3;
    }
    return static_cast<std::size_t>(out - output);
}

std::size_t DecodeWholeText(const BYTE* in, const BYTE* end, BYTE* output)
{
    BYTE* out = output;
    bool lastThirdPad = false;
    bool lastFourthPad = false;
    for (;;) {
        const BYTE* before = out;
        DecodeFast(in, end, out);
        if (out != before) lastThirdPad = lastFourthPad = false;
        BYTE x[4];
        bool pad[4];
        const int found = GatherGroup(in, end, x, pad);
        if (found == 0) break;
        for (int i = found; i < 4; ++i) {
            x[i] = 0;
            pad[i] = true;
        }
        out[0] = static_cast<BYTE>(x[0] << 2 | x[1] >> 4);
        out[1] = pad[2] ? 0 : static_cast<BYTE>(x[1] << 4 | x[2] >> 2);
        out[2] = pad[2] || pad[3] ? 0 : static_cast<BYTE>(x[2] << 6 | x[3]);
        out += 3;
        lastThirdPad = pad[2];
        lastFourthPad = pad[3];
        if (found < 4) break;
    }
    return static_cast<std::size_t>(out - output) - lastThirdPad - lastFourthPad;
}

} // namespace

void Base64EncodeInto(std::span<const BYTE> bytes, char* output)
{
    EncodeInto(bytes, output);
}

void Base64EncodeInto(std::span<const BYTE> bytes, char16_t* output)
{
    EncodeInto(bytes, output);
}

std::string Base64Encode(std::span<const BYTE> bytes)
{
    std::string text(Base64EncodedLength(bytes.size()), '\0');
    EncodeInto(bytes, text.data());
    return text;
}

ByteBuffer Base64Decode(std::string_view text, Base64Form form)
{
    ByteBuffer result;
    if (text.empty()) return result;
    result.allocate(Base64DecodedCapacity(text.size()));
    result.resize(Base64DecodeInto(text, form, result.data()));
    return result;
}

std::size_t Base64DecodeInto(std::string_view text, Base64Form form, BYTE* output)
{
    if (text.empty()) return 0;
    const auto* in = reinterpret_cast<const BYTE*>(text.data());
    const BYTE* end = in + text.size();
    return form == Base64Form::Stopping ? DecodeStopping(in, end, output) : DecodeWholeText(in, end, output);
}

std::size_t Base64StoppingDecoder::Decode(std::string_view piece, BYTE* output)
{
    if (ended_) return 0;
    const auto* in = reinterpret_cast<const BYTE*>(piece.data());
    const BYTE* const end = in + piece.size();
    BYTE* out = output;
    for (;;) {
        if (held_ == 0) DecodeFast(in, end, out);
        while (held_ < 4 && in != end) {
            const BYTE kind = kDecode.classOf[*in];
            if (kind == kEnd) {
                ended_ = true;
                return static_cast<std::size_t>(out - output);
            }
            ++in;
            if (kind == kSkip) continue;
            pads_[held_] = kind == kPad;
            values_[held_] = kind == kPad ? 0 : kind;
            ++held_;
        }
        // The piece ends inside a group: the rest comes with the next one.
        if (held_ < 4) return static_cast<std::size_t>(out - output);
        held_ = 0;
        out[0] = static_cast<BYTE>(values_[0] << 2 | values_[1] >> 4);
        if (pads_[2]) {
            ended_ = true;
            return static_cast<std::size_t>(out + 1 - output);
        }
        out[1] = static_cast<BYTE>(values_[1] << 4 | values_[2] >> 2);
        if (pads_[3]) {
            ended_ = true;
            return static_cast<std::size_t>(out + 2 - output);
        }
        out[2] = static_cast<BYTE>(values_[2] << 6 | values_[3]);
        out += 3;
    }
}

} // namespace lz
