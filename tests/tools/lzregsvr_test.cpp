// lzregsvr --machine: the classes go to the machine's registry, where every user's
// programs find them, and -u --machine takes them away again.
#include "tests/support/keys_fixture.h"

#include <cstdlib>

using namespace lz::test;

namespace {

const std::string kRegsvr = LZREGSVR_PATH;
const std::string kReg = LZREG_PATH;
// Only the exit status of the query counts: 0 means the class key is there, and any other status,
// whatever its reason, reads as absent.
bool Exists(const std::string& hive)
{
    return RunCommand(kReg + " query '" + hive + "\\Software\\Classes\\LumenaZem.OrvakZem' 2>/dev/null").status == 0;
}

TEST(LzregsvrMachine, RegistersForTheMachineAndUnregistersAgain)
{
    const CommandResult registered = RunCommand(kRegsvr + " --machine " + LZ_MODULE_DIR);
    // The rest of the test needs the registered class, so it stops here on failure.
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_TRUE(Exists("HKLM"));
    EXPECT_FALSE(Exists("HKCU")) << "nothing in the user's classes";

    const std::string script = ScratchPath("count.js");
    const std::string text = "WScript.Echo(new ActiveXObject('LumenaZem.OrvakZem').MyCertificates.Count);\n";
    WriteFile(script, Bytes(text.begin(), text.end()));
    // With nothing in the user's classes, creating the object by name has to go through the
    // machine's registration. Standard error is merged, so any message beside the count fails the
    // comparison.
    EXPECT_EQ(RunCommand(std::string(LZSCRIPT_PATH) + " --ui=none " + script + " 2>&1").output, "0\n");

    const CommandResult unregistered = RunCommand(kRegsvr + " -u --machine " + LZ_MODULE_DIR);
    ASSERT_EQ(unregistered.status, 0) << unregistered.output;
    EXPECT_FALSE(Exists("HKLM"));
}

TEST(LzregsvrMachine, AMachineRegistryThatCannotBeWrittenIsNamed)
{
    // /dev/null is a device and not a folder, so nothing can be created below it, whatever rights
    // the test runs with. The variable is set for this one command only.
    const CommandResult refused = RunCommand("LUMENAZEM_MACHINE_DIR=/dev/null/machine " + kRegsvr + " --machine " +
                                             LZ_MODULE_DIR + " 2>&1");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("cannot write the machine's registry in /dev/null/machine: "), std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find("registered"), std::string::npos) << "no module ran: " << refused.output;
}

} // namespace
