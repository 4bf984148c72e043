// The user-interface backend the platform's dialogs use, chosen by `--ui=` and
// handed on in the environment variable LZ_UI.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lz::host {

// "gtk", "terminal" or "none"; empty for anything else.
std::optional<std::string> ParseUiChoice(std::string_view value);
// gtk when a display is set, else terminal when standard input is a terminal, else none.
std::string DefaultUiChoice();

} // namespace lz::host
