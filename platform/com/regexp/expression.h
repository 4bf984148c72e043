// A compiled regular expression in the JavaScript dialect, over PCRE2's 8-bit
// interface in UTF mode.
#pragma once

#include "platform/base/pcre2_handles.h"
#include "platform/base/types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lz::regexp {

struct ExpressionOptions {
    bool ignoreCase = false;
    bool multiline = false;
};

enum class SearchResult {
    Found,
    NotFound,
    LimitReached, // the backtracking or stack limit stopped the search
    OutOfMemory,
    Failed,
};

class Expression {
public:
    // S_OK and the expression; E_OUTOFMEMORY; or a failure for an expression the
    // dialect does not accept, with PCRE's explanation in `error`.
    [[nodiscard]] static HRESULT Compile(std::u16string_view pattern, ExpressionOptions options,
                                         std::unique_ptr<Expression>& compiled, std::string& error);

    int CaptureCount() const { return captures_; }

    // Searches `subject` (valid UTF-8) from the character that starts at byte
    // `start`. When found, `groups` holds a start and an end byte offset for the
    // whole match and for each capture group, -1 for a group that took no part.
    SearchResult Search(const std::string& subject, std::size_t start, std::vector<int>& groups) const;

private:
    Expression() = default;

    Pcre2CodePtr code_;
    Pcre2MatchContextPtr limits_; // the step and depth limits and the JIT stack
    Pcre2JitStackPtr jitStack_;
    int captures_ = 0;
    Pcre2MatchDataPtr work_; // the library's offset vector, reused across searches
};

// The code that a pattern the dialect does not accept fails with.
inline constexpr HRESULT kSyntaxError = MakeHresult(0x800A139A);
// The code of a search stopped by the backtracking or stack limit.
inline constexpr HRESULT kOutOfStackSpace = MakeHresult(0x800A001C);

} // namespace lz::regexp
