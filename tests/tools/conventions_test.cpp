// What every tool and the host share: -h and --help print the usage and exit 0,
// --version prints the module's version, a wrong command line exits 2 with its
// reason on one line, and a failure names the platform's error by its symbolic name.
#include "tests/support/keys_fixture.h"

#include <algorithm>

using namespace lz::test;

namespace {

const char* const kTools[] = {LZCERT_PATH, LZKEY_PATH,    LZREG_PATH,   LZREGSVR_PATH,
                              LZTLB_PATH,  LZSCRIPT_PATH, LZBRIDGE_PATH};

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(Conventions, HelpVersionAndUsageErrorsAreTheSameForEveryTool)
{
    for (const std::string tool : kTools) {
        const std::string name = NameOf(tool);
        for (const char* help : {" -h", " --help"}) {
            // Standard output alone: the usage goes there, nothing to standard error.
            const CommandResult shown = RunCommand("{ " + tool + help + " 2>/dev/null; }");
            EXPECT_EQ(shown.status, 0) << name << help;
            EXPECT_EQ(shown.output.rfind("usage: " + name, 0), 0u) << name << help << ": " << shown.output;
        }
        const CommandResult version = RunCommand(tool + " --version");
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.output, name + " " + LZ_VERSION + "\n");
        for (const char* wrong : {" --no-such-option", ""}) {
            const CommandResult refused = RunCommand("{ " + tool + wrong + " </dev/null 2>&1 >/dev/null; }");
            // The reason on one line and where the usage is, not the whole usage.
            EXPECT_EQ(refused.status, 2) << name << wrong << ": " << refused.output;
            EXPECT_EQ(refused.output.rfind(name + ": ", 0), 0u) << name << wrong << ": " << refused.output;
            EXPECT_TRUE(refused.output.ends_with(" (see " + name + " --help)\n")) << name << wrong << ": "
                                                                                  << refused.output;
            EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << name << wrong;
        }
    }
}

TEST(Conventions, FailuresNameThePlatformsErrorBesideItsNumber)
{
    const std::string lzreg = LZREG_PATH;
    const struct {
        std::string commandLine;
        const char* shown;
    } cases[] = {
        {std::string(LZKEY_PATH) + " delete no-such-container", "NTE_BAD_KEYSET (0x80090016)"},
        {std::string(LZCERT_PATH) + " show NOSTORE 0000", "ERROR_FILE_NOT_FOUND (0x00000002)"},
        {lzreg + " query 'HKCU\\Software\\NoSuchKey'", "ERROR_FILE_NOT_FOUND (0x00000002)"},
    };
    for (const auto& c : cases) {
        const CommandResult result = RunCommand(c.commandLine + " </dev/null");
        EXPECT_EQ(result.status, 1) << c.commandLine << ": " << result.output;
        EXPECT_NE(result.output.find(c.shown), std::string::npos) << c.commandLine << ": " << result.output;
    }
}

TEST(Conventions, LzregTakesLongOptionsAndSaysToUseBackslashes)
{
    const std::string lzreg = LZREG_PATH;
    ASSERT_EQ(RunCommand(lzreg + " add 'HKCU\\Software\\Long' --value Count --type REG_DWORD --data 7 --force").status,
              0);
    EXPECT_NE(RunCommand(lzreg + " query 'HKCU\\Software\\Long' --value Count").output.find("REG_DWORD"),
              std::string::npos);
    const CommandResult slashes = RunCommand(lzreg + " query HKCU/Software/Long");
    EXPECT_EQ(slashes.status, 2);
    EXPECT_NE(slashes.output.find("use backslashes"), std::string::npos) << slashes.output;
}

TEST(Conventions, TerminalQuestionsTakePipedAnswersWithoutATerminalAndOverwriteDefaultsToNo)
{
    ASSERT_EQ(RunCommand(std::string(LZREGSVR_PATH) + " " + LZ_MODULE_DIR).status, 0);
    const std::string script = ScratchPath("pick.js");
    const std::string existing = ScratchPath("existing.p12");
    WriteFile(existing, Bytes{'x'});
    const std::string text = "var c = new ActiveXObject('LumenaZem.OrvakZem');\n"
                             "try { WScript.Echo('chosen: ' + c.GetExportPath('x.p12')); }\n"
                             "catch (e) { WScript.Echo('refused: ' + e.description); }\n";
    WriteFile(script, Bytes(text.begin(), text.end()));
    // setsid: no controlling terminal, so the questions read standard input.
    const std::string run = " | setsid " + std::string(LZSCRIPT_PATH) + " --ui=terminal '" + script + "' 2>/dev/null; }";
    const CommandResult replaced = RunCommand("{ printf '%s\\ny\\n' '" + existing + "'" + run);
    EXPECT_EQ(replaced.output, "chosen: " + existing + "\n");
    // Enter at the overwrite question keeps the file; the input then ends: cancelled.
    const CommandResult kept = RunCommand("{ printf '%s\\n\\n' '" + existing + "'" + run);
    EXPECT_EQ(kept.output, "refused: User canceled\n");
    // No terminal and no input at all: no user interface.
    const CommandResult none = RunCommand("{ setsid " + std::string(LZSCRIPT_PATH) + " --ui=terminal '" + script +
                                          "' </dev/null 2>/dev/null; }");
    EXPECT_NE(none.output.find("refused: no user interface available"), std::string::npos) << none.output;
}

} // namespace
