// What a message box style asks for: its buttons in order, the default button and
// the icon. Every backend draws from this one reading of the style bits.
#pragma once

#include "platform/base/types.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace lz::ui {

enum class MessageBoxIcon { None, Error, Question, Warning, Information };

struct MessageBoxLayout {
    std::array<int, 3> buttons{}; // answers (IDOK, ...) in the order shown
    std::size_t buttonCount = 0;
    int defaultAnswer = 0;        // the answer of the default button
    MessageBoxIcon icon = MessageBoxIcon::None;

    std::span<const int> Buttons() const { return {buttons.data(), buttonCount}; }
    bool Offers(int answer) const
    {
        for (std::size_t i = 0; i < buttonCount; ++i)
            if (answer != 0 && buttons[i] == answer) return true;
        return false;
    }
    // The answer of Escape or the close box: Cancel when offered, OK on an OK-only
    // box, otherwise 0 (the box cannot be dismissed without choosing).
    int EscapeAnswer() const
    {
        constexpr int ok = 1, cancel = 2; // IDOK, IDCANCEL
        if (Offers(cancel)) return cancel;
        return buttonCount == 1 && buttons[0] == ok ? ok : 0;
    }
};

// Empty for a button set other than the six the platform knows. A default button
// beyond the last one falls back to the first, as the platform does.
LZAPI std::optional<MessageBoxLayout> DecodeMessageBoxStyle(UINT style);

// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"; empty for other values.
LZAPI std::string_view AnswerLabel(int answer);
// "none", "error", "question", "warning", "information".
LZAPI std::string_view IconName(MessageBoxIcon icon);
// An answer written as a number ("6") or by name ("IDYES", "Yes"), ignoring case
// and surrounding blanks.
LZAPI std::optional<int> ParseAnswer(std::string_view text);

} // namespace lz::ui
