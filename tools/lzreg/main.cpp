// lzreg: reads and writes the registry from the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/usage.h"
#include "tools/lzreg/commands.h"
#include "tools/lzreg/text.h"

namespace {

// Turns the command line into a key and an optional value name, type and data, then calls the one
// function that carries out the command. main checks the command first, then the key, then the
// remaining arguments, and a mistake in any of them ends in UsageError before a command runs.
// IsOption folds the spellings of an option into one short name, and the branch conditions in main
// decide which options a command accepts.
constexpr const char* kUsage =
    "usage: lzreg query KEY [VALUE | /v NAME | /ve]\n"
    "       lzreg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_MULTI_SZ|REG_DWORD|REG_QWORD|REG_BINARY]\n"
    "                     [/d DATA] [/f]\n"
    "       lzreg delete KEY [/v NAME | /ve] [/f]\n"
    "       lzreg export KEY\n"
    "--value NAME, --default-value, --type TYPE, --data DATA and --force are the same as\n"
    "/v, /ve, /t, /d and /f (a leading - works for those too).\n"
    "KEY is ROOT\\path with ROOT one of HKCU, HKLM, HKCR (or HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,\n"
    "HKEY_CLASSES_ROOT). /ve names the default value. DWORD and QWORD data are decimal or 0x\n"
    "hexadecimal; binary data is hexadecimal digits; \\0 separates the strings of REG_MULTI_SZ.\n";

int UsageError(const std::string& message)
{
    return lztools::UsageError("lzreg", message);
}

// The long forms of the options, as scripts and other tools spell them.
std::string_view LongOption(std::string_view argument)
{
    if (argument == "--value") return "v";
    if (argument == "--default-value") return "ve";
    if (argument == "--type") return "t";
    if (argument == "--data") return "d";
    if (argument == "--force") return "f";
    // The empty view equals none of the names that main asks IsOption about.
    return {};
}

// Takes the long form, or a slash or dash followed by the name in either letter case. The length
// must fit exactly, so /ve is not mistaken for v.
bool IsOption(std::string_view argument, std::string_view name)
{
    if (LongOption(argument) == name) return true;
    if (argument.size() != name.size() + 1 || (argument[0] != '/' && argument[0] != '-')) return false;
    // Setting bit 0x20 lowers a letter: V is 0x56 and becomes 0x76, which is v. The name must
    // therefore be given in lower case.
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((argument[i + 1] | 0x20) != name[i]) return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return UsageError("no command given");
    const std::string_view command = args[0];
    if (command == "/?" || command == "-h" || command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("lzreg %s\n", LZ_VERSION);
        return 0;
    }
    const bool query = command == "query", add = command == "add", remove = command == "delete",
               exportTree = command == "export";
    if (!query && !add && !remove && !exportTree) return UsageError("unknown command " + std::string(command));
    if (args.size() < 2) return UsageError("no key given");
    const auto key = lzreg::ParseKey(args[1]);
    if (!key) {
        // The hint about backslashes appears only when the key has slashes and no backslash, as in
        // HKCU/Software.
        const bool slashes = args[1].find('/') != std::string_view::npos && args[1].find('\\') == std::string_view::npos;
        return UsageError("the key " + std::string(args[1]) + " does not begin with HKCU, HKLM or HKCR" +
                          (slashes ? "; use backslashes between its parts (HKCU\\Software\\...)" : ""));
    }

    lzreg::ValueArgument value;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view argument = args[i];
        // The argument after an option, or nothing when the option ends the line.
        auto next = [&]() -> const std::string_view* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (IsOption(argument, "ve") && !exportTree) {
            if (value.name) return UsageError("the value is named twice");
            // An empty name is still a name, the default value's, so a later /v or /ve is refused
            // as a second one.
            value.name = u"";
        } else if (IsOption(argument, "v") && !exportTree) {
            // next moves the index on, so the following argument is taken as it stands: /v /f
            // names a value called /f.
            const auto* name = next();
            if (!name) return UsageError("/v needs a value name");
            if (value.name) return UsageError("the value is named twice");
            value.name = lzreg::Widen(*name);
        } else if (IsOption(argument, "t") && add) {
            const auto* type = next();
            if (!type) return UsageError("/t needs a type");
            // A repeated /t replaces the earlier type, as a repeated /d does with the data.
            value.type = std::string(*type);
        } else if (IsOption(argument, "d") && add) {
            const auto* data = next();
            if (!data) return UsageError("/d needs data");
            value.data = std::string(*data);
        } else if (IsOption(argument, "f") && (add || remove)) {
            // Nothing is ever asked, so there is nothing to force.
        } else if (query && !value.name && !argument.empty() && argument[0] != '/' && argument[0] != '-') {
            // Only query takes a bare value name, and only one; a name that begins with a slash or
            // dash needs /v.
            value.name = lzreg::Widen(argument);
        } else {
            // Options that belong to another command end here too, such as /t with query.
            return UsageError("unexpected argument " + std::string(argument) + " for " + std::string(command));
        }
    }

    if (query) return lzreg::Query(*key, value.name);
    if (add) return lzreg::Add(*key, value);
    if (remove) return lzreg::Delete(*key, value.name);
    // Export needs only the key, because the loop has refused any further argument.
    return lzreg::Export(*key);
}
