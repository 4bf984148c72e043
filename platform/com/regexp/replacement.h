// The replacement text of one match: the JavaScript substitutions $1..$99, $&,
// $`, $' and $$ expanded against the source text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lz::regexp {

// A part of the source, in UTF-16 positions; `matched` is false for a capture
// group that took no part in the match (it expands to nothing).
struct MatchRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool matched = false;
};

// Appends `replacement` with its substitutions to `out`. groups[0] is the whole
// match, groups[n] capture group n. A "$" that starts no substitution, and a
// group number beyond the expression's groups, stay as written.
void AppendReplacement(std::u16string_view replacement, std::u16string_view source,
                       const std::vector<MatchRange>& groups, std::u16string& out);

} // namespace lz::regexp
