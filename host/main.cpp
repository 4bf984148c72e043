// lzscript [--ui=gtk|terminal|none|scripted] FILE.js [ARGS...]: runs a script against the
// component objects, as a page script drives them.
#include "host/script_host.h"
#include "host/engine_text.h"
#include "host/ui_choice.h"

#include "platform/base/file_contents.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr int kUsageError = 2;

const char* const kUsageText =
    "usage: lzscript [--ui=gtk|terminal|none|scripted] FILE.js [ARGS...]\n"
    "Runs FILE.js against the component objects as a page script drives them: new\n"
    "ActiveXObject(progid), new Enumerator(collection), WScript.Echo, WScript.Arguments\n"
    "and WScript.Quit(code). An uncaught error prints FILE.js(LINE): error NAME (0xXXXXXXXX):\n"
    "DESCRIPTION and exits 1.\n"
    "--ui chooses how prompts, dialogs and PIN questions appear:\n"
    "  gtk       real windows (the default when a display is available)\n"
    "  terminal  questions on the terminal (the default in a shell); without a terminal\n"
    "            the answers are read from standard input, a PIN only from a terminal\n"
    "  none      nothing is shown; a member that needs a dialog fails with 0x8000FFFF\n"
    "  scripted  answers one a line from the file named by LZ_UI_ANSWERS, each box and\n"
    "            dialog shown recorded as a JSON line in the file named by LZ_UI_LOG\n"
    "Scripted answers: a message box takes OK, Cancel, Abort, Retry, Ignore, Yes or No\n"
    "(IDYES and the like, or the number); a dialog takes a control's number per line and\n"
    "CLOSE; a file chooser takes a path or CANCEL; a PIN question takes PIN:digits (the\n"
    "prefix is needed) or CANCEL. With no answer left a prompt counts as not shown.\n";

int Usage(std::ostream& out, int code)
{
    out << kUsageText;
    return code;
}

int UsageError(const std::string& reason)
{
    std::cerr << "lzscript: " << reason << " (see lzscript --help)\n";
    return kUsageError;
}

// Scripts come as UTF-8 (a byte-order mark is skipped) or as UTF-16 with its
// mark; a first line starting with "#!" is ignored, so scripts can be run directly.
std::string ScriptText(std::string bytes)
{
    // FF FE marks the low byte of each unit as coming first, so 41 00 becomes 0x0041. The loop
    // needs two bytes per step and drops an odd last byte.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string wide;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        bytes = lz::host::Utf16ToEngine(wide);
    } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3);
    }
    // This comes after the mark is gone, so a "#!" behind a mark is found too. Turning it into a
    // line comment, instead of cutting the line out, keeps the line numbers in error reports equal
    // to those of the file.
    if (bytes.rfind("#!", 0) == 0) bytes.replace(0, 2, "//");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::string ui;
    int next = 1;
    // The first argument without two leading dashes ends the options and names the script, so
    // whatever follows it belongs to the script even when it looks like an option. A bare "--" is
    // stepped over, which lets a script name begin with dashes.
    for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; ++next) {
        const std::string_view option = argv[next];
        if (option == "--") {
            ++next;
            break;
        }
        if (option == "--help") return Usage(std::cout, 0);
        if (option == "--version") {
            std::cout << "lzscript " << LZ_VERSION << '\n';
            return 0;
        }
        if (option.rfind("--ui=", 0) == 0) {
            const auto choice = lz::host::ParseUiChoice(option.substr(5));
            if (!choice) {
                return UsageError("unknown user interface \"" + std::string(option.substr(5)) + "\"");
            }
            ui = *choice;
            continue;
        }
        return UsageError("unknown option " + std::string(option));
    }
    // The loop above stops at a single dash, so the short form arrives here in the script's place
    // and must be tested before it is taken for a file name.
    if (next < argc && std::strcmp(argv[next], "-h") == 0) return Usage(std::cout, 0);
    if (next >= argc) {
        return UsageError("no script given");
    }
    // Without --ui an inherited choice (a test harness's scripted responder) stands.
    const char* inherited = std::getenv("LZ_UI");
    // The order is --ui, then a non-empty LZ_UI, then the default. An empty LZ_UI counts as unset.
    if (ui.empty() && !(inherited && *inherited)) ui = lz::host::DefaultUiChoice();
    // The choice travels in the environment, where the host state reads it when a dialog fails. It
    // must be set before the script runs, and it overwrites an inherited value.
    if (!ui.empty()) setenv("LZ_UI", ui.c_str(), 1);

    const std::string path = argv[next];
    std::string bytes;
    if (std::string error; !lz::ReadFileContents(path, bytes, error)) {
        // An unreadable script exits with 1, like an uncaught script error; 2 is kept for a wrong
        // command line.
        std::cerr << "lzscript: " << error << '\n';
        return 1;
    }

    lz::host::ScriptSettings settings;
    settings.scriptName = path;
    // With a null buffer realpath allocates the result, so it is copied into the settings and then
    // freed. On failure it returns null: the path stays as given, and freeing null does nothing.
    char* absolute = realpath(path.c_str(), nullptr);
    settings.scriptPath = absolute ? absolute : path;
    std::free(absolute);
    // With nothing after the script name both ends of the range are argv + argc, and the list is
    // empty.
    settings.arguments.assign(argv + next + 1, argv + argc);
    settings.output = &std::cout;
    settings.errors = &std::cerr;

    int exitCode = 0;
    {
        // The inner block destroys the host before the flush below, so output written during its
        // teardown is flushed as well.
        lz::host::ScriptHost host(std::move(settings));
        exitCode = host.Run(ScriptText(std::move(bytes)));
    }
    std::cout.flush();
    return exitCode;
}
