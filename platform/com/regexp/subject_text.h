// A text to search, in the UTF-8 form the expression engine reads, with the way
// back from its byte offsets to positions in the caller's UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lz::regexp {

class SubjectText {
public:
    // An unpaired surrogate has no UTF-8 form and is searched as U+FFFD; it still
    // maps back to its own position, so text around matches is kept unit for unit.
    explicit SubjectText(std::u16string_view text);

    const std::string& utf8() const { return utf8_; }
    // The UTF-16 position of the character that starts at byte `offset`; the
    // length of the text for the end.
    std::size_t Utf16Position(std::size_t offset) const { return positions_[offset]; }
    // The byte offset just past the character that starts at `offset`.
    std::size_t NextCharacter(std::size_t offset) const;

private:
    std::string utf8_;
    std::vector<std::uint32_t> positions_; // meaningful at character starts only
};

} // namespace lz::regexp
