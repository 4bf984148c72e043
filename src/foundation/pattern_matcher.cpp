#include "src/foundation/pattern_matcher.h"

#include <algorithm>
#include <cstdint>

namespace lz {
namespace {

int OptionsFromLetters(const char* letters)
{
    int options = 0;
    for (const char* letter = letters; letter && *letter; ++letter) {
        switch (*letter) {
        case 'i': options |= PCRE_CASELESS; break;
        case 'm': options |= PCRE_MULTILINE; break;
        case 's': options &= ~PCRE_MULTILINE; break;
        case 'g': options |= PCRE_NO_AUTO_CAPTURE; break;
        default: break;
        }
    }
    return options;
}

// The low 16 bits of the classic options, as PCRE2 numbers them.
std::uint32_t Pcre2Options(int options)
{
    std::uint32_t converted = 0;
    if (options & PCRE_CASELESS) converted |= PCRE2_CASELESS;
    if (options & PCRE_MULTILINE) converted |= PCRE2_MULTILINE;
    if (options & PCRE_NO_AUTO_CAPTURE) converted |= PCRE2_NO_AUTO_CAPTURE;
    return converted;
}

} // namespace

PatternMatcher::PatternMatcher(const char* pattern, const char* letters)
{
    Compile(pattern, letters);
}

void PatternMatcher::Compile(const char* pattern, const char* letters)
{
    compiled_.reset();
    options_ = OptionsFromLetters(letters);
    if (!pattern) return;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, Pcre2Options(options_),
                                  &error, &errorOffset, nullptr));
}

std::vector<std::string> PatternMatcher::FirstMatch(std::string_view text) const
{
    std::vector<std::string> result;
    if (!compiled_) return result;
    const std::size_t length = std::min(text.size(), text.find('\0'));
    const Pcre2MatchDataPtr match(pcre2_match_data_create_from_pattern(compiled_.get(), nullptr));
    if (!match) return result;
    const int count =
        pcre2_match(compiled_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), length, 0, 0, match.get(), nullptr);
    if (count <= 0) return result;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());
    result.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const PCRE2_SIZE start = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        if (start == PCRE2_UNSET || end < start)
            result.emplace_back();
        else
            result.emplace_back(text.substr(start, end - start));
    }
    return result;
}

bool MatchesPattern(std::string_view text, const char* pattern, const char* letters)
{
    return !PatternMatcher(pattern, letters).FirstMatch(text).empty();
}

} // namespace lz
