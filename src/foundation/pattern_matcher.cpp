/*
 * Turns a pattern and option letters into a compiled PCRE program and runs it once against a text.
 * Compile stores the program and its options in the object, and FirstMatch reads that state
 * without changing it. An absent or uncompilable pattern and a text without a match both come back
 * as an empty vector, so a caller who must tell them apart asks compiled(). MatchesPattern does
 * the whole round with a temporary matcher.
 */
#include "src/foundation/pattern_matcher.h"

#include <algorithm>

namespace lz {
namespace {

// This option value is PCRE's "no auto capture", which the "g" letter asks for.
constexpr int kNoAutoCapture = 0x1000;

int OptionsFromLetters(const char* letters)
{
    // The letters apply from left to right, so for m and s the later one wins: "ms" leaves
    // multi-line off, "sm" leaves it on.
    int options = 0;
    for (const char* letter = letters; letter && *letter; ++letter) {
        switch (*letter) {
        case 'i': options |= PCRE_CASELESS; break;
        case 'm': options |= PCRE_MULTILINE; break;
        case 's': options &= ~PCRE_MULTILINE; break;
        case 'g': options |= kNoAutoCapture; break;
        default: break;
        }
    }
    return options;
}

} // namespace

PatternMatcher::PatternMatcher(const char* pattern, const char* letters)
{
    Compile(pattern, letters);
}

void PatternMatcher::Compile(const char* pattern, const char* letters)
{
    // Dropping the old program first means that a null or failing pattern cannot leave the
    // previous one in use.
    compiled_.reset();
    options_ = OptionsFromLetters(letters);
    if (!pattern) return;
    const char* error = nullptr;
    int errorOffset = 0;
    compiled_.reset(pcre_compile(pattern, options_ & 0xFFFF, &error, &errorOffset, nullptr));
}

std::vector<std::string> PatternMatcher::FirstMatch(std::string_view text) const
{
    std::vector<std::string> result;
    if (!compiled_) return result;
    int groups = 0;
    if (pcre_fullinfo(compiled_.get(), nullptr, PCRE_INFO_CAPTURECOUNT, &groups) != 0 || groups < 0) return result;
    // Without a zero byte find gives npos, the largest value, so min picks the text's size.
    const std::size_t length = std::min(text.size(), text.find('\0'));
    if (length > static_cast<std::size_t>(INT32_MAX)) return result;
    // PCRE wants three integers per group, the whole match included: two for the offsets and one
    // as its workspace. Two groups give 3 * (2 + 1) = 9.
    std::vector<int> offsets(3 * (static_cast<std::size_t>(groups) + 1));
    const int count = pcre_exec(compiled_.get(), nullptr, text.data(), static_cast<int>(length), 0, 0, offsets.data(),
                                static_cast<int>(offsets.size()));
    if (count <= 0) return result;
    result.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const int start = offsets[2 * i];
        const int end = offsets[2 * i + 1];
        // A group that took no part has offsets of -1; its empty string keeps later groups at
        // their own index.
        if (start < 0 || end < start)
            result.emplace_back();
        else
            result.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    return result;
}

bool MatchesPattern(std::string_view text, const char* pattern, const char* letters)
{
    return !PatternMatcher(pattern, letters).FirstMatch(text).empty();
}

} // namespace lz
