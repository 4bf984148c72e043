// lzscript [--ui=gtk|terminal|none|scripted] FILE.js [ARGS...]: runs a script against the
// component objects, as a page script drives them.
#include "host/script_host.h"
#include "host/script_text.h"
#include "host/ui_choice.h"

#include "platform/base/file_contents.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

// Exit status for a faulty command line; a script file that cannot be read gives 1 instead.
constexpr int kUsageError = 2;

int Usage(std::ostream& out, int code)
{
    out << "usage: lzscript [--ui=gtk|terminal|none|scripted] FILE.js [ARGS...]\n";
    return code;
}

// Scripts come as UTF-8 (a byte-order mark is skipped) or as UTF-16 with its
// mark; a first line starting with "#!" is ignored, so scripts can be run directly.
std::string ScriptText(std::string bytes)
{
    // UTF-16 is read low byte first: the bytes 41 00 after the mark become U+0041. An odd byte at
    // the end is dropped.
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
    // Turning "#!" into a comment, rather than deleting the line, keeps line numbers in error
    // reports equal to those in the file. It comes after the mark is handled, so a marked file may
    // start with "#!" too.
    if (bytes.rfind("#!", 0) == 0) bytes.replace(0, 2, "//");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::string ui;
    int next = 1;
    // Options end at the first argument without "--", or just after a bare "--", which lets a
    // script's name begin with dashes. Later arguments belong to the script. If --ui is repeated,
    // the last one wins.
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
                std::cerr << "lzscript: unknown user interface \"" << option.substr(5) << "\"\n";
                return Usage(std::cerr, kUsageError);
            }
            ui = *choice;
            continue;
        }
        std::cerr << "lzscript: unknown option " << option << '\n';
        return Usage(std::cerr, kUsageError);
    }
    if (next < argc && std::strcmp(argv[next], "-h") == 0) return Usage(std::cout, 0);
    if (next >= argc) {
        std::cerr << "lzscript: no script given\n";
        return Usage(std::cerr, kUsageError);
    }
    // Without --ui an inherited choice (a test harness's scripted responder) stands.
    const char* inherited = std::getenv("LZ_UI");
    // An explicit --ui comes first, then a non-empty LZ_UI, then the default. The choice travels
    // through the environment, where the host state reads it, so it must be set before the script
    // runs.
    if (ui.empty() && !(inherited && *inherited)) ui = lz::host::DefaultUiChoice();
    if (!ui.empty()) setenv("LZ_UI", ui.c_str(), 1);

    const std::string path = argv[next];
    std::string bytes;
    if (std::string error; !lz::ReadFileContents(path, bytes, error)) {
        std::cerr << "lzscript: " << error << '\n';
        return 1;
    }

    lz::host::ScriptSettings settings;
    settings.scriptName = path;
    // realpath allocates its result and returns null on failure; the path as typed is used then,
    // and freeing null does nothing.
    char* absolute = realpath(path.c_str(), nullptr);
    settings.scriptPath = absolute ? absolute : path;
    std::free(absolute);
    settings.arguments.assign(argv + next + 1, argv + argc);
    settings.output = &std::cout;
    settings.errors = &std::cerr;

    // The inner scope destroys the host, and with it the script's remaining objects, before the
    // output is flushed and the exit code returned.
    int exitCode = 0;
    {
        lz::host::ScriptHost host(std::move(settings));
        exitCode = host.Run(ScriptText(std::move(bytes)));
    }
    std::cout.flush();
    return exitCode;
}
