/*
 * Walks the replacement once from left to right, copying plain characters and expanding each "$"
 * form from the match's ranges. Expanded text goes straight to `out` and is not scanned again, so
 * a "$" captured from the source stays an ordinary character.
 */
#include "platform/com/regexp/replacement.h"

namespace lz::regexp {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void AppendGroup(const MatchRange& group, std::u16string_view source, std::u16string& out)
{
    if (group.matched) out.append(source.substr(group.start, group.end - group.start));
}

} // namespace

void AppendReplacement(std::u16string_view replacement, std::u16string_view source,
                       const std::vector<MatchRange>& groups, std::u16string& out)
{
    // `groups` must hold at least the whole match; with none, this subtraction would wrap.
    const std::size_t groupCount = groups.size() - 1;
    const MatchRange& match = groups.front();
    std::size_t i = 0;
    while (i < replacement.size()) {
        const char16_t c = replacement[i];
        if (c != u'$' || i + 1 == replacement.size()) {
            out += c;
            ++i;
            continue;
        }
        const char16_t next = replacement[i + 1];
        if (next == u'$') {
            out += u'$';
            i += 2;
        } else if (next == u'&') {
            AppendGroup(match, source, out);
            i += 2;
        } else if (next == u'`') {
            out.append(source.substr(0, match.start));
            i += 2;
        } else if (next == u'\'') {
            out.append(source.substr(match.end));
            i += 2;
        } else if (IsDigit(next)) {
            // Two digits when they name a group, else one; $0 and $00 name none.
            const std::size_t one = static_cast<std::size_t>(next - u'0');
            const bool hasSecond = i + 2 < replacement.size() && IsDigit(replacement[i + 2]);
            const std::size_t two = hasSecond ? one * 10 + static_cast<std::size_t>(replacement[i + 2] - u'0') : 0;
            // With 12 groups "$12" is group 12; with 3 it is group 1 followed by a plain "2".
            // "$01" is group 1. When neither reading names a group, only the "$" is written here
            // and the digits follow as plain text.
            if (two >= 1 && two <= groupCount) {
                AppendGroup(groups[two], source, out);
                i += 3;
            } else if (one >= 1 && one <= groupCount) {
                AppendGroup(groups[one], source, out);
                i += 2;
            } else {
                out += c;
                ++i;
            }
        } else {
            out += c;
            ++i;
        }
    }
}

} // namespace lz::regexp
