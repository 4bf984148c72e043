// lzcert import and export, as a user moving a certificate between this agent and
// other tools: openssl's file goes in, ours comes out readable by openssl.
#include "tests/support/pfx_fixture.h"

#include <sys/stat.h>

using namespace lz::test;

namespace {

// Drives the lzcert program through a shell, with openssl as the other party. An identity packed
// by openssl is refused under a wrong password, then imported, exported again by the SHA-1 that
// the import printed, and read back by openssl. The same password file serves all three lzcert
// calls, so rewriting it in the middle is what turns the refusal into success.
std::string Lzcert(const std::string& arguments)
{
    return std::string("'") + LZCERT_PATH + "' " + arguments;
}

TEST(LzcertPkcs12, ImportsAndExportsWithAPasswordFile)
{
    RsaIdentity identity = MakeRsaIdentity("moved");
    const std::string in = ScratchPath("moved-in.p12");
    WriteFile(in, OpensslPfx(identity.key.get(), identity.certificate, "pässword"));
    const std::string password = ScratchPath("password");
    WriteFile(password, Bytes{'w', 'r', 'o', 'n', 'g', '\n'});
    CommandResult wrong = RunCommand(Lzcert("import --password-file '" + password + "' '" + in + "'"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("wrong password"), std::string::npos) << wrong.output;

    const std::string right = "pässword\n";
    // The newline is not part of the password openssl used, so the import works only if lzcert
    // drops it.
    WriteFile(password, Bytes(right.begin(), right.end()));
    CommandResult imported = RunCommand(Lzcert("import --password-file '" + password + "' '" + in + "'"));
    ASSERT_EQ(imported.status, 0) << imported.output;
    ASSERT_EQ(imported.output.rfind("imported ", 0), 0u) << imported.output;
    // "imported " is 9 characters long, so the 40 hex digits of the SHA-1 start at offset 9.
    const std::string sha1 = imported.output.substr(9, 40);

    const std::string out = ScratchPath("moved-out.p12");
    CommandResult exported =
        RunCommand(Lzcert("export --password-file '" + password + "' MY " + sha1 + " '" + out + "'"));
    ASSERT_EQ(exported.status, 0) << exported.output;
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // The file carries a private key, so nobody but its owner may read it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const CommandResult read = RunCommand("openssl pkcs12 -in '" + out + "' -passin 'pass:pässword' -nodes");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("BEGIN PRIVATE KEY"), std::string::npos);

    // No terminal and no password file: a clear refusal.
    const CommandResult asked = RunCommand("setsid " + Lzcert("import '" + in + "'") + " </dev/null");
    // setsid takes away the controlling terminal and /dev/null the input, so a password prompt has
    // nowhere to go.
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.output.find("--password-file"), std::string::npos) << asked.output;
}

} // namespace
