/*
 * Parses a key argument into a root handle, the root's long name and the path below it, matching
 * the root by either name in any case.
 */
#include "tools/lzreg/key_argument.h"

#include <cctype>

#include "tools/lzreg/text.h"

namespace lzreg {

namespace {

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // toupper is undefined for most negative values, hence the casts for bytes above 127.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<KeyArgument> ParseKey(std::string_view text)
{
    const struct {
        std::string_view shortName;
        std::string_view longName;
        HKEY root;
    } roots[] = {
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    const auto slash = text.find('\\');
    const std::string_view first = text.substr(0, slash);
    // Extra backslashes at both ends go: "hkcu\\Software\" gives the path Software, and a root
    // alone gives an empty path.
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    for (const auto& root : roots) {
        // The long name is stored whichever was typed, so output names keys in one form.
        if (SameLetters(first, root.shortName) || SameLetters(first, root.longName))
            return KeyArgument{root.root, Widen(root.longName), Widen(rest)};
    }
    return std::nullopt;
}

} // namespace lzreg
