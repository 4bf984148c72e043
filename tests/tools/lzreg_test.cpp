// The lzreg tool, run as a user would run it.
#include <sys/wait.h>

#include <cstdio>

#include "tests/platform/registry/registry_fixture.h"

namespace lz::test {
namespace {

// A status of -1 matches no code the tests expect, so a tool that never started or never exited
// fails its check and cannot pass by accident.
struct ToolRun {
    int status; // exit status, or -1 when the tool did not exit normally
    std::string output;
};

// Runs lzreg with arguments (already quoted for the shell), standard error merged.
ToolRun Lzreg(const std::string& arguments)
{
    const std::string command = std::string(LZREG_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[512];
    // The pipe is read to its end before pclose, since a tool still writing would otherwise find
    // its reader gone. Appending by count keeps any zero bytes.
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose waits for the command and returns a wait status, not the exit code, so the code has
    // to be unpacked with the macros.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

using LzregTest = FreshHives;

// The steps build on each other: the tool writes in processes of its own, the test reads the
// result through the registry functions, and the later queries, export and deletes use the same
// keys.
TEST_F(LzregTest, AddQueryExportDelete)
{
    ASSERT_EQ(Lzreg(R"('HKCU\Software\Tool' /v Name /d '中文 text')").status, 2) << "a command is required";
    EXPECT_EQ(Lzreg(R"(add 'HKCU\Software\Tool' /v Name /d '中文 "q"')").status, 0);
    // The long root name reaches the same key as HKCU. The hexadecimal 0x2A comes back as 0x2a
    // from query and as 0000002a from export.
    EXPECT_EQ(Lzreg(R"(add 'HKEY_CURRENT_USER\Software\Tool' /v Count /t REG_DWORD /d 0x2A)").status, 0);
    EXPECT_EQ(Lzreg(R"(add 'HKCU\Software\Tool\Sub' /ve /t REG_BINARY /d 00ff)").status, 0);
    // A key added under HKCR lands in the user's Software\Classes, which the check through
    // HKEY_CURRENT_USER below relies on.
    EXPECT_EQ(Lzreg(R"(add 'HKCR\CLSID\{C}\InprocServer32' /ve /d /lib/server.so)").status, 0);

    OpenKey tool;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Tool", tool), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(tool, u"Name"), u"中文 \"q\"");
    EXPECT_EQ(QueryText(HKEY_CLASSES_ROOT, u"x"), u"<missing>");
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{C}\\InprocServer32"));

    // The lookup ignores case, and the output keeps the path as typed after the full root name,
    // while Sub appears as it was stored.
    const ToolRun query = Lzreg(R"(query 'hkcu\software\tool')");
    EXPECT_EQ(query.status, 0);
    EXPECT_NE(query.output.find("Count    REG_DWORD    0x2a"), std::string::npos) << query.output;
    EXPECT_NE(query.output.find("HKEY_CURRENT_USER\\software\\tool\\Sub"), std::string::npos) << query.output;
    const ToolRun one = Lzreg(R"(query 'HKCU\Software\Tool\Sub' /ve)");
    EXPECT_NE(one.output.find("(Default)    REG_BINARY    00FF"), std::string::npos) << one.output;

    const ToolRun exported = Lzreg(R"(export 'HKCU\Software\Tool')");
    EXPECT_EQ(exported.status, 0);
    // The whole text is compared, so the order counts too: Name was added before Count and comes
    // first, and the subkey follows after a blank line.
    EXPECT_EQ(exported.output, "[HKEY_CURRENT_USER\\Software\\Tool]\n"
                               "\"Name\"=\"中文 \\\"q\\\"\"\n"
                               "\"Count\"=dword:0000002a\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Tool\\Sub]\n"
                               "@=hex:00,ff\n");

    EXPECT_EQ(Lzreg(R"(delete 'HKCU\Software\Tool' /v count)").status, 0);
    EXPECT_EQ(QueryText(tool, u"Count"), u"<missing>");
    EXPECT_EQ(Lzreg(R"(delete 'HKCR\CLSID\{C}' /f)").status, 0);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{C}"));
    // Tool still holds Sub here, so this also shows that a key with subkeys goes without /f.
    EXPECT_EQ(Lzreg(R"(delete 'HKCU\Software\Tool')").status, 0);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Tool"));
}

TEST_F(LzregTest, BadInputEndsWithAMessageAndStatusOneOrTwoForUsage)
{
    // 2: the command line is wrong; 1: it is right, and the operation failed.
    const struct {
        const char* arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"frobnicate HKCU", 2},
        {"query", 2},
        {R"(query 'HKXX\Software')", 2},
        {R"(query 'HKCU\Missing')", 1},
        {R"(query 'HKCU' /v)", 2},
        {R"(query 'HKCU' Name Extra)", 2},
        {R"(add 'HKCU\T' /t REG_DWORD /d 12abc)", 1},
        {R"(add 'HKCU\T' /t REG_DWORD /d 4294967296)", 1},
        {R"(add 'HKCU\T' /t REG_DWORD /d -1)", 1},
        {R"(add 'HKCU\T' /t REG_BINARY /d 0g)", 1},
        {R"(add 'HKCU\T' /t REG_BINARY /d 123)", 1},
        {R"(add 'HKCU\T' /t REG_NOPE /d 1)", 1},
        {R"(add 'HKCU\T' /d)", 2},
        {R"(add 'HKCU\T' /v a /ve)", 2},
        {"delete HKLM", 1},
        {R"(delete 'HKCU\Missing' /v x)", 1},
        {R"(export 'HKCU\Missing')", 1},
        {R"(export 'HKCU' /v x)", 2},
    };
    // The numeric cases sit on the edges: 4294967296 is 2^32, one more than a DWORD holds, and 123
    // has an odd number of digits, so it does not divide into bytes.
    for (const auto& c : cases) {
        const ToolRun run = Lzreg(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        // A wrong command line is one line that points to --help; a failure says "error".
        EXPECT_NE(run.output.find(c.status == 2 ? "(see lzreg --help)" : "lzreg: error: "), std::string::npos)
            << c.arguments << "\n" << run.output;
    }
    // The cases share one set of hives, so a single add that created T before checking its data
    // would show here.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"T")) << "no refused add made its key";
}

} // namespace
} // namespace lz::test
