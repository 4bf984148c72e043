/*
 * Turns the style bits of a message box into a layout of buttons, default answer and icon, and
 * translates answers to and from text. Two constant tables carry the work: one gives the answers
 * for each button set, the other the label for each answer number. Labels and parsing share the
 * second table, so a label that is shown can also be read back. Nothing here keeps state.
 */
#include "platform/ui/messagebox_style.h"

#include "platform/ui/messagebox.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace lz::ui {

namespace {

// Unused places hold 0, which is no answer; count says how many places are real.
struct ButtonSet {
    std::array<int, 3> answers;
    std::size_t count;
};

// Indexed by the style's button-set bits.
constexpr std::array<ButtonSet, 6> kButtonSets = {{
    {{IDOK, 0, 0}, 1},
    {{IDOK, IDCANCEL, 0}, 2},
    {{IDABORT, IDRETRY, IDIGNORE}, 3},
    {{IDYES, IDNO, IDCANCEL}, 3},
    {{IDYES, IDNO, 0}, 2},
    {{IDRETRY, IDCANCEL, 0}, 2},
}};

// The index is the answer's number, from IDOK = 1 to IDNO = 7, so the order must follow those
// constants. Place 0 is only a filler.
constexpr std::array<std::string_view, 8> kLabels = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        // tolower is undefined for negative values, which a plain char may hold, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view Trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

// For example 0x124 splits into set 4 (Yes, No), icon 0x20 (question) and default index 1, so
// Enter answers IDNO.
std::optional<MessageBoxLayout> DecodeMessageBoxStyle(UINT style)
{
    const UINT set = style & MB_TYPEMASK;
    if (set >= kButtonSets.size()) return std::nullopt;

    MessageBoxLayout layout;
    layout.buttons = kButtonSets[set].answers;
    layout.buttonCount = kButtonSets[set].count;
    const std::size_t defaultIndex = (style & MB_DEFMASK) >> 8;
    // MB_DEFBUTTON4 on an OK-only box gives index 3 of 1 button, so the first button, OK, is
    // taken. The check also keeps the index inside the array of three.
    layout.defaultAnswer = layout.buttons[defaultIndex < layout.buttonCount ? defaultIndex : 0];
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: layout.icon = MessageBoxIcon::Error; break;
    case MB_ICONQUESTION: layout.icon = MessageBoxIcon::Question; break;
    case MB_ICONWARNING: layout.icon = MessageBoxIcon::Warning; break;
    case MB_ICONINFORMATION: layout.icon = MessageBoxIcon::Information; break;
    default: layout.icon = MessageBoxIcon::None; break;
    }
    return layout;
}

std::string_view AnswerLabel(int answer)
{
    return answer > 0 && static_cast<std::size_t>(answer) < kLabels.size() ? kLabels[answer] : std::string_view();
}

std::string_view IconName(MessageBoxIcon icon)
{
    switch (icon) {
    case MessageBoxIcon::Error: return "error";
    case MessageBoxIcon::Question: return "question";
    case MessageBoxIcon::Warning: return "warning";
    case MessageBoxIcon::Information: return "information";
    case MessageBoxIcon::None: break;
    }
    return "none";
}

// Tries the text as a number first, then as a name. Blank or unknown text gives no answer.
std::optional<int> ParseAnswer(std::string_view text)
{
    text = Trim(text);
    if (text.empty()) return std::nullopt;

    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must fill the whole text: "6" gives 6, while "6x" goes on to the names and
    // matches none. No range is applied, so "42" comes back as 42.
    if (error == std::errc() && end == text.data() + text.size()) return number;

    // "IDYES" loses its prefix and matches "Yes"; a bare "ID" is kept whole, so the name is never
    // empty.
    const std::string_view name = text.size() > 2 && EqualsIgnoringCase(text.substr(0, 2), "ID") ? text.substr(2) : text;
    for (int answer = IDOK; answer <= IDNO; ++answer)
        if (EqualsIgnoringCase(name, kLabels[answer])) return answer;
    return std::nullopt;
}

} // namespace lz::ui
