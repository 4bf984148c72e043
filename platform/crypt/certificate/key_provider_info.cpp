// Serialising the key-provider link and laying it out for callers.
#include "platform/crypt/certificate/key_provider_info.h"

#include <cstring>

namespace lz::crypt {

namespace {

// Converts a key-provider link between three forms: the KeyProviderInfo value, a flat byte string,
// and the CRYPT_KEY_PROV_INFO structure. SerializeKeyProviderInfo writes the fields in a fixed
// order through PutNumber and PutText, and ParseKeyProviderInfo reads them back in that order
// through Reader, so the two must change together. FromStructure copies a caller's structure into
// the value. In the other direction PackedSize gives the buffer size and Pack fills the buffer;
// both walk the same layout and must agree to the byte.
constexpr std::uint32_t kFormatVersion = 1;

void PutNumber(std::vector<BYTE>& out, std::uint32_t value)
{
    // The lowest byte goes first whatever the host's byte order: 0x01020304 is written as 04 03 02
    // 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(value >> shift));
}

void PutText(std::vector<BYTE>& out, const std::u16string& text)
{
    // The length counts UTF-16 units, not bytes, and no terminator follows: "AB" becomes 02 00 00
    // 00 41 00 42 00.
    PutNumber(out, static_cast<std::uint32_t>(text.size()));
    for (char16_t unit : text) {
        out.push_back(static_cast<BYTE>(unit & 0xFF));
        out.push_back(static_cast<BYTE>(unit >> 8));
    }
}

// Reads forward through bytes it does not own. position_ never passes the end, so the subtractions
// from size() cannot wrap. A failed read may already have consumed the length, so a caller must
// give up after the first false.
class Reader {
public:
    explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}
    bool Number(std::uint32_t& value)
    {
        if (bytes_.size() - position_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes_[position_++]) << (8 * i);
        return true;
    }
    bool Text(std::u16string& text)
    {
        std::uint32_t length = 0;
        // Halving what is left, rather than doubling the length, cannot overflow: with 5 bytes
        // left, 5 / 2 is 2 and a length of 3 fails. The test comes before resize, so a false
        // length allocates nothing.
        if (!Number(length) || (bytes_.size() - position_) / 2 < length) return false;
        text.resize(length);
        for (auto& unit : text) {
            unit = static_cast<char16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
            position_ += 2;
        }
        return true;
    }
    bool Bytes(std::vector<BYTE>& out)
    {
        std::uint32_t length = 0;
        if (!Number(length) || bytes_.size() - position_ < length) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + length));
        position_ += length;
        return true;
    }
    bool AtEnd() const { return position_ == bytes_.size(); }

private:
    std::span<const BYTE> bytes_;
    std::size_t position_ = 0;
};

constexpr std::size_t AlignUp(std::size_t size, std::size_t alignment)
{
    // Rounds up by integer division: size 13 with alignment 8 gives 20 / 8 = 2, times 8 is 16. The
    // alignment must not be zero.
    return (size + alignment - 1) / alignment * alignment;
}

// Null becomes an empty text, so the two cannot be told apart afterwards.
std::u16string TextOf(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

} // namespace

std::vector<BYTE> SerializeKeyProviderInfo(const KeyProviderInfo& info)
{
    std::vector<BYTE> out;
    PutNumber(out, kFormatVersion);
    PutText(out, info.containerName);
    PutText(out, info.providerName);
    PutNumber(out, info.providerType);
    PutNumber(out, info.flags);
    PutNumber(out, info.keySpec);
    PutNumber(out, static_cast<std::uint32_t>(info.params.size()));
    for (const auto& param : info.params) {
        PutNumber(out, param.id);
        PutNumber(out, param.flags);
        PutNumber(out, static_cast<std::uint32_t>(param.data.size()));
        out.insert(out.end(), param.data.begin(), param.data.end());
    }
    return out;
}

std::optional<KeyProviderInfo> ParseKeyProviderInfo(std::span<const BYTE> bytes)
{
    Reader reader(bytes);
    KeyProviderInfo info;
    std::uint32_t version = 0;
    std::uint32_t count = 0;
    // The order mirrors SerializeKeyProviderInfo, and || stops at the first field that fails.
    if (!reader.Number(version) || version != kFormatVersion || !reader.Text(info.containerName) ||
        !reader.Text(info.providerName) || !reader.Number(info.providerType) || !reader.Number(info.flags) ||
        !reader.Number(info.keySpec) || !reader.Number(count))
        return std::nullopt;
    // The count is not used to reserve memory: an overlarge one fails as soon as the bytes run
    // out.
    for (std::uint32_t i = 0; i < count; ++i) {
        KeyProviderInfo::Param param;
        if (!reader.Number(param.id) || !reader.Number(param.flags) || !reader.Bytes(param.data)) return std::nullopt;
        info.params.push_back(std::move(param));
    }
    // Bytes left over after the last parameter make the whole input invalid.
    if (!reader.AtEnd()) return std::nullopt;
    return info;
}

KeyProviderInfo FromStructure(const CRYPT_KEY_PROV_INFO& info)
{
    KeyProviderInfo out;
    out.containerName = TextOf(info.pwszContainerName);
    out.providerName = TextOf(info.pwszProvName);
    out.providerType = info.dwProvType;
    out.flags = info.dwFlags;
    out.keySpec = info.dwKeySpec;
    // A null array counts as no parameters, whatever cProvParam says.
    for (DWORD i = 0; info.rgProvParam && i < info.cProvParam; ++i) {
        const CRYPT_KEY_PROV_PARAM& param = info.rgProvParam[i];
        KeyProviderInfo::Param copy{param.dwParam, {}, param.dwFlags};
        if (param.pbData && param.cbData) copy.data.assign(param.pbData, param.pbData + param.cbData);
        out.params.push_back(std::move(copy));
    }
    return out;
}

// Layout: the structure, the parameter array, the two texts with terminators, then
// the parameters' bytes.
std::size_t PackedSize(const KeyProviderInfo& info)
{
    std::size_t size = AlignUp(sizeof(CRYPT_KEY_PROV_INFO), alignof(CRYPT_KEY_PROV_PARAM));
    size += info.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
    size = AlignUp(size, alignof(char16_t));
    // Each text takes one more unit for its terminator: "ab" and an empty name need (2 + 1 + 0 +
    // 1) * 2 = 8 bytes.
    size += (info.containerName.size() + 1 + info.providerName.size() + 1) * sizeof(char16_t);
    for (const auto& param : info.params) size += param.data.size();
    return size;
}

// The buffer must be aligned for CRYPT_KEY_PROV_INFO. The pointers written point into the buffer
// itself, so they hold only while it stays where it is.
void Pack(const KeyProviderInfo& info, BYTE* buffer)
{
    std::size_t offset = AlignUp(sizeof(CRYPT_KEY_PROV_INFO), alignof(CRYPT_KEY_PROV_PARAM));
    auto* params = reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(buffer + offset);
    offset += info.params.size() * sizeof(CRYPT_KEY_PROV_PARAM);
    offset = AlignUp(offset, alignof(char16_t));
    // Advances the shared offset, so the order of the calls decides where each text lies.
    auto copyText = [&](const std::u16string& text) {
        auto* start = reinterpret_cast<char16_t*>(buffer + offset);
        std::memcpy(start, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        offset += (text.size() + 1) * sizeof(char16_t);
        return start;
    };
    auto* structure = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer);
    structure->pwszContainerName = copyText(info.containerName);
    structure->pwszProvName = copyText(info.providerName);
    structure->dwProvType = info.providerType;
    structure->dwFlags = info.flags;
    structure->dwKeySpec = info.keySpec;
    structure->cProvParam = static_cast<DWORD>(info.params.size());
    structure->rgProvParam = info.params.empty() ? nullptr : params;
    for (std::size_t i = 0; i < info.params.size(); ++i) {
        const auto& param = info.params[i];
        BYTE* data = buffer + offset;
        if (!param.data.empty()) std::memcpy(data, param.data.data(), param.data.size());
        offset += param.data.size();
        // A parameter without data gets a null pointer instead of the address where the next one's
        // bytes begin.
        params[i] = {param.id, param.data.empty() ? nullptr : data, static_cast<DWORD>(param.data.size()),
                     param.flags};
    }
}

} // namespace lz::crypt
