// The ANSI code page and the conversions between UTF-16 and narrow text.
#include "platform/codepage/codepage.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Converts between UTF-16 and code page text through iconv, and decides which code page is the
// ANSI one. The callers turn CP_ACP into a number through GetACP, which reads the registry once
// per process, then hand the text to NarrowWith or WidenWith. Those use a descriptor that
// Converter keeps per thread, or the UTF-8 helpers for CP_UTF8. The two C conversion calls check
// their arguments, report failure through the last error and let Deliver count or copy the result.
// The lz functions return strings and have a fallback when no converter exists. This value applies
// when the registry gives no usable number.
constexpr UINT kDefaultAnsiCodePage = 936;
constexpr char16_t kReplacement = 0xFFFD;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 units are handed to iconv as UTF-16LE");

// Gives nothing when the key or value is missing, is not a string, or is not a positive decimal
// number, so that GetACP keeps its default.
std::optional<UINT> ReadConfiguredCodePage()
{
    lz::RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Nls\\CodePage", 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    char16_t value[16] = {};
    // One unit less than the buffer is offered, so the last of the 16 stays zero even if the
    // stored string has no terminator.
    DWORD type = 0, size = sizeof value - sizeof(char16_t);
    const LONG status =
        RegQueryValueExW(key.get(), u"ACP", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    UINT codePage = 0;
    bool digits = false;
    for (std::size_t i = 0; i < size / sizeof(char16_t) && value[i]; ++i) {
        // The range test runs before the multiplication, so the number cannot exceed 1000009 and
        // never overflows. "936" builds up as 9, 93, 936.
        if (value[i] < u'0' || value[i] > u'9' || codePage > 100000) return std::nullopt;
        codePage = codePage * 10 + (value[i] - u'0');
        digits = true;
    }
    // CP_ACP stands for the ANSI code page itself, so accepting it would leave Resolve without a
    // real number.
    if (!digits || codePage == CP_ACP) return std::nullopt;
    return codePage;
}

// iconv's name of a code page.
std::string IconvName(UINT codePage)
{
    switch (codePage) {
    case 936: return "CP936"; // GBK
    case 20127: return "ASCII";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    default:
        // 28591 becomes ISO-8859-1 and 28599 becomes ISO-8859-9.
        if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
        return "CP" + std::to_string(codePage);
    }
}

using IconvHandle = lz::UniqueHandle<lz::HandleTraits<iconv_t, iconv_close>>;

// Opened once per thread and direction: a descriptor carries state and is not shared.
iconv_t Converter(UINT codePage, bool toWide)
{
    thread_local std::map<std::pair<UINT, bool>, IconvHandle> converters;
    // A first request for a pair creates an empty slot here; the thread's descriptors are closed
    // when the thread ends.
    auto& slot = converters[{codePage, toWide}];
    if (!slot) {
        const std::string name = IconvName(codePage);
        iconv_t handle = toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
        // iconv_open reports failure as -1, while an empty slot is null. Storing the -1 would make
        // the slot look open and later pass it to iconv_close. As it is, the next call tries
        // again.
        if (handle == reinterpret_cast<iconv_t>(-1)) return handle;
        slot.reset(handle);
    }
    // An earlier conversion may have stopped in the middle or in a shifted state, which would
    // otherwise carry over into this text.
    iconv(static_cast<iconv_t>(slot.get()), nullptr, nullptr, nullptr, nullptr); // back to the initial state
    return static_cast<iconv_t>(slot.get());
}

// Has to run before Converter, which builds both the iconv name and the cache key from the number.
UINT Resolve(UINT codePage) { return codePage == CP_ACP ? GetACP() : codePage; }

// Each character the code page cannot hold becomes the default text.
std::optional<std::string> NarrowWith(UINT codePage, std::u16string_view text, std::string_view defaultText,
                                      bool& usedDefault)
{
    usedDefault = false;
    if (codePage == CP_UTF8) return lz::Utf16ToUtf8(text);
    iconv_t converter = Converter(codePage, false);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

    // Converted straight into the result, which grows when a code page needs more bytes.
    std::string out(text.size() * 2 + 16, '\0');
    std::size_t used = 0;
    auto* input = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inputLeft = text.size() * sizeof(char16_t);
    while (inputLeft > 0) {
        // Worked out afresh on each pass, because a resize may have moved the buffer.
        char* output = out.data() + used;
        std::size_t outputLeft = out.size() - used;
        const std::size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
        used = static_cast<std::size_t>(output - out.data());
        if (result != static_cast<std::size_t>(-1)) continue;
        // iconv has already moved the input past what it converted, so the next pass continues
        // from there with more room.
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ is a character that cannot be converted, EINVAL an incomplete one at the end,
        // such as a lone high surrogate. Both are replaced; other errors end the conversion.
        if (errno != EILSEQ && errno != EINVAL) return std::nullopt;
        // Skip one character: a surrogate pair counts as one when it is whole.
        std::size_t skip = sizeof(char16_t);
        char16_t unit;
        std::memcpy(&unit, input, sizeof unit);
        // U+1F600 is the pair D83D DE00: skipping all four bytes yields one default text. Skipping
        // two would leave DE00 to be replaced a second time.
        if (unit >= 0xD800 && unit <= 0xDBFF && inputLeft >= 2 * sizeof(char16_t)) {
            char16_t next;
            std::memcpy(&next, input + sizeof unit, sizeof next);
            if (next >= 0xDC00 && next <= 0xDFFF) skip = 2 * sizeof(char16_t);
        }
        input += skip;
        inputLeft -= skip;
        // Overwrites spare zero bytes; if fewer are left than the text needs, replace lengthens
        // the string.
        out.replace(used, defaultText.size(), defaultText);
        used += defaultText.size();
        if (out.size() - used < 16) out.resize(out.size() * 2);
        usedDefault = true;
    }
    out.resize(used);
    // Flush a stateful encoding's closing sequence.
    char buffer[16];
    char* output = buffer;
    std::size_t outputLeft = sizeof buffer;
    // A null input makes iconv write what returns the text to its initial state, for example the
    // "-" that ends a UTF-7 base64 run.
    iconv(converter, nullptr, nullptr, &output, &outputLeft);
    out.append(buffer, static_cast<std::size_t>(output - buffer));
    return out;
}

// Bytes the code page does not define become U+FFFD.
std::optional<std::u16string> WidenWith(UINT codePage, std::string_view text)
{
    if (codePage == CP_UTF8) return lz::Utf8ToUtf16(text);
    iconv_t converter = Converter(codePage, true);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

    // Never more units than bytes.
    std::u16string out(text.size(), u'\0');
    std::size_t used = 0;
    auto* input = const_cast<char*>(text.data());
    std::size_t inputLeft = text.size();
    while (inputLeft > 0) {
        auto* output = reinterpret_cast<char*>(out.data() + used);
        std::size_t outputLeft = (out.size() - used) * sizeof(char16_t);
        const std::size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
        used = static_cast<std::size_t>(reinterpret_cast<char16_t*>(output) - out.data());
        if (result != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 2);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL) return std::nullopt;
        // Only one byte is dropped, so conversion resumes at the very next one and a valid
        // character after a bad byte survives.
        ++input;
        --inputLeft;
        if (used == out.size()) out.resize(out.size() * 2 + 2);
        out[used++] = kReplacement;
    }
    out.resize(used);
    return out;
}

// A length of -1 means zero-terminated text. Zero and other negative lengths are refused.
bool IsLengthValid(const void* text, int length) { return text && (length > 0 || length == -1); }

// Sizes count units, not bytes. An output size of 0 asks for the needed size and copies nothing.
// Otherwise it is all or nothing: 5 units into room for 4 returns 0 with ERROR_INSUFFICIENT_BUFFER
// and leaves the output untouched. No terminator is added.
int Deliver(const void* result, std::size_t units, std::size_t unitSize, void* output, int outputSize)
{
    if (units > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (outputSize == 0) return static_cast<int>(units);
    if (units > static_cast<std::size_t>(outputSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(output, result, units * unitSize);
    return static_cast<int>(units);
}

} // namespace

extern "C" {

UINT GetACP()
{
    static std::once_flag once;
    static UINT codePage = kDefaultAnsiCodePage;
    // The registry may itself convert text; on this thread it sees the default meanwhile.
    thread_local bool reading = false;
    // A nested call from the registry code would otherwise enter call_once from inside its own
    // callback and deadlock.
    if (reading) return kDefaultAnsiCodePage;
    // Other threads wait here until the first has finished, so none sees a half-made choice. Later
    // registry changes have no effect on the running process.
    std::call_once(once, [] {
        reading = true;
        if (auto configured = ReadConfiguredCodePage()) codePage = *configured;
        reading = false;
    });
    return codePage;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR output, int outputSize,
                        LPCSTR defaultChar, BOOL* usedDefault)
{
    // UTF-8 can hold every character, so asking for a default character or a report of its use is
    // an error there.
    if (!IsLengthValid(text, length) || outputSize < 0 || (outputSize > 0 && !output) ||
        (codePage == CP_UTF8 && (defaultChar || usedDefault))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted too and counted in the result: u"ab" gives 3. With an
    // explicit length the output is terminated only if the input included the zero.
    const std::u16string_view input(text, length == -1 ? std::char_traits<char16_t>::length(text) + 1
                                                       : static_cast<std::size_t>(length));
    bool defaulted = false;
    // Only the first byte of the caller's default is used; a null or empty one gives "?".
    const std::string defaultText = defaultChar && *defaultChar ? std::string(1, *defaultChar) : std::string("?");
    std::optional<std::string> result;
    // False can only mean an exception, for which the guard has already set the last error. A code
    // page without a converter arrives as an empty result instead and is handled below.
    if (!lz::GuardLastError(false, [&] {
            result = NarrowWith(Resolve(codePage), input, defaultText, defaulted);
            return true;
        }))
        return 0;
    if (!result) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set before Deliver, so the caller learns of replacements even from a size query or when the
    // buffer is too small.
    if (usedDefault) *usedDefault = defaulted ? TRUE : FALSE;
    return Deliver(result->data(), result->size(), 1, output, outputSize);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR output, int outputSize)
{
    if (!IsLengthValid(text, length) || outputSize < 0 || (outputSize > 0 && !output)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string_view input(text, length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length));
    std::optional<std::u16string> result;
    if (!lz::GuardLastError(false, [&] {
            result = WidenWith(Resolve(codePage), input);
            return true;
        }))
        return 0;
    if (!result) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The caller's size is in UTF-16 units; Deliver multiplies by the unit size when it copies.
    return Deliver(result->data(), result->size(), sizeof(char16_t), output, outputSize);
}

} // extern "C"

namespace lz {

// A code page that iconv cannot open gives an empty string, the same as empty input, so callers
// cannot tell the two apart.
std::u16string AnsiToUtf16(std::string_view text, UINT codePage)
{
    if (text.empty()) return {};
    return WidenWith(Resolve(codePage), text).value_or(std::u16string());
}

std::string Utf16ToAnsi(std::u16string_view text, UINT codePage)
{
    if (text.empty()) return {};
    bool defaulted = false;
    return NarrowWith(Resolve(codePage), text, "?", defaulted).value_or(std::string());
}

// File system paths are UTF-8. If the ANSI code page has no converter, the bytes pass through
// unchanged rather than becoming an empty path.
std::string AnsiPathToFileSystem(std::string_view ansiPath)
{
    auto wide = WidenWith(Resolve(CP_ACP), ansiPath);
    return wide ? Utf16ToUtf8(*wide) : std::string(ansiPath);
}

// Characters outside the ANSI code page become "?", so the result need not convert back to the
// same path.
std::string FileSystemPathToAnsi(std::string_view path)
{
    bool defaulted = false;
    auto narrow = NarrowWith(Resolve(CP_ACP), Utf8ToUtf16(path), "?", defaulted);
    return narrow ? *narrow : std::string(path);
}

} // namespace lz
