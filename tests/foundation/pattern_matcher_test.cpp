/*
 * Checks a regular expression matcher built on PCRE. A pattern and its option letters are compiled
 * first; FirstMatch then gives the matched texts, or an empty list when nothing matches or nothing
 * is compiled.
 */
#include "src/foundation/pattern_matcher.h"

#include <gtest/gtest.h>

namespace lz {
namespace {

using Texts = std::vector<std::string>;
using namespace std::string_view_literals;

TEST(PatternMatcher, FirstMatchGivesTheWholeMatchThenItsGroups)
{
    // A group that took no part gives an empty text when a later group matched, but is left out at
    // the end of the list: hence three texts for "(x)?(a+)" and two for "(a+)(x)?". With the
    // letter g plain parentheses do not capture, so only the whole match remains.
    const struct {
        const char* pattern;
        const char* letters;
        std::string_view text;
        Texts expected;
    } cases[] = {
        {".+chrome.exe$", nullptr, "c:\\app\\chrome.exe", {"c:\\app\\chrome.exe"}},
        {".+chrome.exe$", "", "c:\\app\\chrome.exe.bak", {}},
        {"(x)?(a+)", nullptr, "caab", {"aa", "", "aa"}},
        {"(a+)(x)?", nullptr, "caab", {"aa", "aa"}},
        {"(x)?(a+)", "g", "caab", {"aa"}},
        {"(a+)(x)?", "g", "caab", {"aa"}},
        {"ABC", "i", "xabc", {"abc"}},
        {"ABC", "q", "abc", {}},
        {"a+", nullptr, "baa aaa", {"aa"}}, // only the first match
        {"b", nullptr, "a\0b"sv, {}},        // the text ends at its first zero byte
        {"^b", "m", "a\nb", {"b"}},
        {"^b", "ms", "a\nb", {}},
        {"^b", "sm", "a\nb", {"b"}},
        {"(", nullptr, "(", {}},             // does not compile: matches nothing
    };
    for (const auto& c : cases) {
        const PatternMatcher matcher(c.pattern, c.letters);
        EXPECT_EQ(matcher.FirstMatch(c.text), c.expected) << c.pattern << " /" << (c.letters ? c.letters : "");
    }
}

TEST(PatternMatcher, LettersGiveTheCompileOptions)
{
    // The order of letters counts, as s undoes an earlier m: "ms" gives 0, "sm" gives
    // PCRE_MULTILINE. Unknown letters add nothing.
    const struct {
        const char* letters;
        int options;
    } cases[] = {
        {nullptr, 0}, {"", 0}, {"mi", PCRE_CASELESS | PCRE_MULTILINE}, {"im", PCRE_CASELESS | PCRE_MULTILINE},
        {"ms", 0}, {"sm", PCRE_MULTILINE}, {"g", PCRE_NO_AUTO_CAPTURE}, {"xyz", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternMatcher("a", c.letters).options(), c.options) << (c.letters ? c.letters : "null");
}

TEST(PatternMatcher, CompilingAgainReplacesThePattern)
{
    PatternMatcher matcher("(", nullptr);
    EXPECT_FALSE(matcher.compiled());
    matcher.Compile("b+", "i");
    EXPECT_EQ(matcher.FirstMatch("aBBc"), Texts{"BB"});
    // A null pattern drops the previous one, so "b" no longer matches.
    matcher.Compile(nullptr, nullptr);
    EXPECT_TRUE(matcher.FirstMatch("b").empty());
    EXPECT_TRUE(MatchesPattern("C:\\Program Files\\IEXPLORE.EXE", ".+iexplore\\.exe$", "i"));
    EXPECT_FALSE(MatchesPattern("C:\\Program Files\\IEXPLORE.EXE", ".+iexplore\\.exe$", nullptr));
}

} // namespace
} // namespace lz
