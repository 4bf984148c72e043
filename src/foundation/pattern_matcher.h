// Regular-expression matching over PCRE's classic 8-bit interface.
#pragma once

#include <pcre.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lz {

class PatternMatcher {
public:
    // Letters: "i" caseless, "m" multi-line, "s" multi-line off again, "g" plain
    // parentheses do not capture; others have no effect. Either may be null.
    PatternMatcher(const char* pattern, const char* letters);

    // Compiles again, freeing the previous pattern. A pattern that does not
    // compile leaves the matcher matching nothing.
    void Compile(const char* pattern, const char* letters);

    // One match over the text up to its first zero byte: the whole match, then each
    // capturing group in the order of its opening parenthesis (a group that took
    // no part is empty; the library reports no trailing groups that took no part).
    // Empty when nothing matched.
    std::vector<std::string> FirstMatch(std::string_view text) const;

    bool compiled() const { return compiled_ != nullptr; }
    int options() const { return options_; }

private:
    struct PatternFree {
        void operator()(pcre* compiled) const { pcre_free(compiled); }
    };

    std::unique_ptr<pcre, PatternFree> compiled_;
    int options_ = 0;
};

// Whether the pattern under the letters finds a match in the text.
bool MatchesPattern(std::string_view text, const char* pattern, const char* letters);

} // namespace lz
