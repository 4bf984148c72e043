// Reading p11-kit's module files ourselves: p11-kit can only tell a module's
// options once it has loaded the module and every library it needs.
#include "platform/crypt/provider/token/module_files.h"

#include "platform/base/file_contents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace lz::crypt::token {

namespace {

// p11-kit's own folders (its package folder is built in; Debian and Fedora agree).
constexpr char kPackageModules[] = "/usr/share/p11-kit/modules";
constexpr char kSystemModules[] = "/etc/pkcs11/modules";
constexpr char kSystemConfig[] = "/etc/pkcs11/pkcs11.conf";
// 64 * 1024 = 65536 bytes; a file of exactly that size is still accepted.
constexpr std::size_t kMaxConfigSize = std::size_t{64} * 1024;

// Strips the carriage return too, so files with CRLF line ends give the same names and values.
// Blanks inside the text stay.
std::string Trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool ReadSmall(const std::string& path, std::string& contents)
{
    std::string error;
    return ReadFileContents(path, contents, error) && contents.size() <= kMaxConfigSize;
}

// A variable set to nothing counts as unset. An empty result means there is no user folder, and
// the caller then skips the user's files.
std::string UserFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return config;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
    return {};
}

// Whether the program is named in a comma-separated list of enable-in/disable-in.
bool Names(const std::string& list, std::string_view program)
{
    // Items are compared whole and with case: "foo, bar" names "bar" thanks to the trimming, but
    // not "ba" or "Bar". An empty list names no program.
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        if (Trimmed(item) == program) return true;
    return false;
}

// A file replaces all options stored under the same name by an earlier call; they are not merged.
// The order of the calls is thus the order of precedence.
void ReadFolder(const std::string& folder, std::map<std::string, std::map<std::string, std::string>>& files)
{
    std::error_code error;
    // With the error code a missing or unreadable folder gives the end iterator, so the loop is
    // skipped instead of an exception being thrown.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.empty() || file.front() == '.' || !file.ends_with(".module")) continue;
        std::string contents;
        if (!entry.is_regular_file(error) || !ReadSmall(entry.path().string(), contents)) continue;
        // 7 is the length of ".module": "opensc.module" has 13 characters, and the first 6 give
        // "opensc".
        files[file.substr(0, file.size() - 7)] = ParseModuleOptions(contents);
    }
}

bool FolderHasEntries(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::directory_iterator entries(folder, error);
    // A folder that cannot be read may still hold tokens for SoftHSM2.
    if (error) return error != std::errc::no_such_file_or_directory;
    return entries != std::filesystem::directory_iterator();
}

// Answers true whenever the configuration cannot be read, since the token folder is then unknown
// and a wrong "no" would hide a token.
bool SoftHsmTokensMayBePresent()
{
    const char* conf = std::getenv("SOFTHSM2_CONF");
    std::string contents;
    if (!ReadSmall(conf && *conf ? conf : "/etc/softhsm/softhsm2.conf", contents)) return true;
    // Stands until the configuration names another folder; if it does so more than once, the last
    // line wins.
    std::string folder = "/var/lib/softhsm/tokens/";
    std::stringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && Trimmed(std::string_view(line).substr(0, equals)) == "directories.tokendir")
            folder = Trimmed(std::string_view(line).substr(equals + 1));
    }
    return FolderHasEntries(folder);
}

bool PcscdMayBeThere()
{
    // pcsclite reaches every reader through pcscd's socket; with no socket OpenSC
    // has no reader. A socket (perhaps systemd's, with no daemon yet) means maybe.
    const char* named = std::getenv("PCSCLITE_CSOCK_NAME");
    struct stat status{};
    if (::stat(named && *named ? named : "/run/pcscd/pcscd.comm", &status) == 0) return true;
    // Just a missing path proves there is no socket. Other failures, such as a denied permission,
    // leave the question open and count as maybe.
    return errno != ENOENT;
}

} // namespace

std::map<std::string, std::string> ParseModuleOptions(std::string_view text)
{
    std::map<std::string, std::string> options;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string line = Trimmed(text.substr(0, end));
        // A last line without a newline has end equal to the size, so end + 1 must be clamped or
        // the prefix would run past the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        // The line is already trimmed, so a colon at 0 means an empty name. The first colon
        // splits: "module: a:b" gives "module" and "a:b".
        if (colon == std::string::npos || colon == 0) continue;
        options[Trimmed(std::string_view(line).substr(0, colon))] = Trimmed(std::string_view(line).substr(colon + 1));
    }
    return options;
}

std::vector<ModuleFile> RegisteredModuleFiles()
{
    std::string systemConfig;
    std::string userConfig;
    ReadSmall(kSystemConfig, systemConfig);
    // Empty when the option is not set; an empty mode passes both tests below, so system and user
    // folders are both read.
    std::string mode = ParseModuleOptions(systemConfig)["user-config"];
    const std::string user = UserFolder();
    // As in p11-kit: the user's own file may choose too unless the system said none.
    if (mode != "none" && !user.empty() && ReadSmall(user + "/pkcs11/pkcs11.conf", userConfig)) {
        const std::string chosen = ParseModuleOptions(userConfig)["user-config"];
        if (!chosen.empty()) mode = chosen;
    }
    std::map<std::string, std::map<std::string, std::string>> files;
    if (mode != "only") {
        ReadFolder(kPackageModules, files);
        ReadFolder(kSystemModules, files);
    }
    // Read last, so that the user's file replaces one of the same name from the other folders.
    if (mode != "none" && !user.empty()) ReadFolder(user + "/pkcs11/modules", files);

    const std::string_view program = program_invocation_short_name;
    std::vector<ModuleFile> modules;
    for (auto& [name, options] : files) {
        if (options["module"].empty()) continue;
        // Asked with contains, because indexing would create the option: an absent enable-in
        // admits the program, while an empty one admits none.
        if (options.contains("enable-in") && !Names(options["enable-in"], program)) continue;
        if (options.contains("disable-in") && Names(options["disable-in"], program)) continue;
        modules.push_back({name, options["module"], options["trust-policy"] == "yes"});
    }
    return modules;
}

bool TokensMayBePresent(const ModuleFile& module)
{
    // The folder is ignored and the final dot belongs to the match: "/usr/lib/libsofthsm2.so" is
    // recognised, "libsofthsm2x.so" is not and counts as possibly having tokens.
    const std::string library = std::filesystem::path(module.library).filename().string();
    if (library.starts_with("libsofthsm2.")) return SoftHsmTokensMayBePresent();
    if (library.starts_with("opensc-pkcs11.")) return PcscdMayBeThere();
    return true;
}

} // namespace lz::crypt::token
