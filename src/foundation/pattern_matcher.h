// Regular-expression matching over PCRE2's 8-bit interface.
#pragma once

#include "platform/base/pcre2_handles.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lz {

// The option bits the letters set, numbered as the classic library numbered them
// (callers store and compare them); Compile turns them into PCRE2's.
inline constexpr int PCRE_CASELESS = 0x0001;
inline constexpr int PCRE_MULTILINE = 0x0002;
inline constexpr int PCRE_NO_AUTO_CAPTURE = 0x1000;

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

    bool compiled() const { return static_cast<bool>(compiled_); }
    int options() const { return options_; }

private:
    Pcre2CodePtr compiled_;
    int options_ = 0;
};

// Whether the pattern under the letters finds a match in the text.
bool MatchesPattern(std::string_view text, const char* pattern, const char* letters);

} // namespace lz
