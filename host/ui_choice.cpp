#include "host/ui_choice.h"

#include <cstdlib>

#include <unistd.h>

namespace lz::host {

std::optional<std::string> ParseUiChoice(std::string_view value)
{
    // "scripted" answers from a queue and records what was shown; tests use it.
    if (value == "gtk" || value == "terminal" || value == "none" || value == "scripted") return std::string(value);
    return std::nullopt;
}

std::string DefaultUiChoice()
{
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return "gtk";
    if (isatty(STDIN_FILENO)) return "terminal";
    return "none";
}

} // namespace lz::host
