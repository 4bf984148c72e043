// The regular-expression engine under the dialect a page's filter uses: the first
// byte holds the flags and the pattern's length, the pattern and the subject follow
// as UTF-16. Every search must end, found or stopped by its limits.
#include "platform/com/regexp/expression.h"
#include "platform/com/regexp/subject_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    lz::regexp::ExpressionOptions options;
    options.ignoreCase = data[0] & 1;
    options.multiline = data[0] & 2;
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    const std::size_t split = std::min<std::size_t>(data[0] >> 2, text.size());
    std::unique_ptr<lz::regexp::Expression> expression;
    std::string error;
    if (lz::regexp::Expression::Compile(std::u16string_view(text).substr(0, split), options, expression, error) != S_OK)
        return 0;
    const lz::regexp::SubjectText subject(std::u16string_view(text).substr(split));
    std::vector<int> groups;
    // Every match, as a global replace walks them.
    std::size_t start = 0;
    for (int round = 0; round < 64 && start <= subject.utf8().size(); ++round) {
        if (expression->Search(subject.utf8(), start, groups) != lz::regexp::SearchResult::Found) break;
        const std::size_t end = static_cast<std::size_t>(groups[1]);
        start = end > start ? end : subject.NextCharacter(start);
    }
    return 0;
}
