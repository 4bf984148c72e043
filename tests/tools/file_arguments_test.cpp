// A folder, or nothing at all, where a tool or the host expects a file: a clear message
// and exit 1, never an abort.
#include "tests/support/keys_fixture.h"

#include <filesystem>

using namespace lz::test;

namespace {

struct Case {
    const char* name;
    std::string commandLine; // {folder} and {file} stand for a folder and a real file
    // Text that must occur somewhere in the output; it may hold the same placeholders as the
    // command line.
    const char* message;
};

std::string Filled(std::string line, const std::string& folder, const std::string& file)
{
    // The search starts again from the beginning after each replacement, so a value must not
    // contain its own token or the loop would not end.
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{folder}", folder}, {"{file}", file}})
        for (std::size_t at; (at = line.find(token)) != std::string::npos;) line.replace(at, token.size(), value);
    return line;
}

TEST(FileArguments, EveryToolReportsAFolderOrAMissingFileAndExitsOne)
{
    const std::string folder = ScratchPath("a-folder");
    std::filesystem::create_directories(folder);
    const std::string file = ScratchPath("some-file");
    // One byte is enough: the file exists and can be read, but is no module, which takes lzregsvr
    // past its folder check to the loading error.
    WriteFile(file, Bytes{'x'});
    const std::string lzcert = LZCERT_PATH;
    // The missing files are named inside the existing folder, so only the last part of the path is
    // absent.
    const Case cases[] = {
        {"lzcert add", lzcert + " add MY {folder}", "cannot read {folder}: is a folder, not a file"},
        {"lzcert verify", lzcert + " verify {folder}", "cannot read {folder}: is a folder, not a file"},
        {"lzcert import", lzcert + " import {folder}", "cannot read {folder}: is a folder, not a file"},
        {"lzcert password file", lzcert + " import --password-file {folder} {file}",
         "cannot read {folder}: is a folder, not a file"},
        {"lzcert missing", lzcert + " add MY {folder}/none.pem", "cannot read {folder}/none.pem: No such file"},
        {"lzscript", std::string(LZSCRIPT_PATH) + " {folder}", "cannot read {folder}: is a folder, not a file"},
        {"lzscript missing", std::string(LZSCRIPT_PATH) + " {folder}/none.js", "No such file"},
        {"lztlb", std::string(LZTLB_PATH) + " {folder}", "cannot read {folder}: is a folder, not a file"},
        {"lzregsvr", std::string(LZREGSVR_PATH) + " {folder}", "{folder} is a folder without LumenaZem.so"},
        {"lzregsvr not a module", std::string(LZREGSVR_PATH) + " {file}", "cannot load"},
    };
    for (const Case& c : cases) {
        // With /dev/null as input, a tool that asks a question meets the end of input instead of
        // waiting. The expected message is filled with the same paths as the command.
        const CommandResult result = RunCommand(Filled(c.commandLine, folder, file) + " </dev/null");
        // Expectations rather than assertions, so one failing tool does not hide the rows after
        // it; c.name tells which row failed.
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.output;
        EXPECT_NE(result.output.find(Filled(c.message, folder, file)), std::string::npos)
            << c.name << ": " << result.output;
    }
}

} // namespace
