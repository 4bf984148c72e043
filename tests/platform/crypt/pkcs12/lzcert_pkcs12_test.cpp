// lzcert import and export, as a user moving a certificate between this agent and
// other tools: openssl's file goes in, ours comes out readable by openssl.
#include "tests/support/pfx_fixture.h"

#include <sys/stat.h>

using namespace lz::test;

namespace {

// Quotes only the program's path; the arguments go in as they are, so callers quote their own
// paths. The result can be placed inside a longer command, behind setsid or in front of a
// redirection.
std::string Lzcert(const std::string& arguments)
{
    return std::string("'") + LZCERT_PATH + "' " + arguments;
}

// The same password file is first wrong, then right, and then also protects the exported file. The
// non-ASCII letter makes the test cover the password's encoding in both directions, since openssl
// must agree on it each time.
TEST(LzcertPkcs12, ImportsAndExportsWithAPasswordFile)
{
    RsaIdentity identity = MakeRsaIdentity("moved");
    const std::string in = ScratchPath("moved-in.p12");
    WriteFile(in, OpensslPfx(identity.key.get(), identity.certificate, "pässword"));
    const std::string password = ScratchPath("password");
    WriteFile(password, Bytes{'w', 'r', 'o', 'n', 'g', '\n'});
    // The exit status and the message are both part of what is checked, since a script sees the
    // first and a user the second.
    CommandResult wrong = RunCommand(Lzcert("import --password-file '" + password + "' '" + in + "'"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("wrong password"), std::string::npos) << wrong.output;

    // The line break belongs to the password file, not to the password: the PKCS#12 file was made
    // without it, so the import works only if it is stripped.
    const std::string right = "pässword\n";
    WriteFile(password, Bytes(right.begin(), right.end()));
    CommandResult imported = RunCommand(Lzcert("import --password-file '" + password + "' '" + in + "'"));
    ASSERT_EQ(imported.status, 0) << imported.output;
    ASSERT_EQ(imported.output.rfind("imported ", 0), 0u) << imported.output;
    // "imported " is 9 characters long, and the SHA-1 thumbprint behind it is 20 bytes written as
    // 40 hex digits. The export finds the certificate in MY by this text.
    const std::string sha1 = imported.output.substr(9, 40);

    const std::string out = ScratchPath("moved-out.p12");
    CommandResult exported =
        RunCommand(Lzcert("export --password-file '" + password + "' MY " + sha1 + " '" + out + "'"));
    ASSERT_EQ(exported.status, 0) << exported.output;
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner alone,
    // because the file holds a private key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const CommandResult read = RunCommand("openssl pkcs12 -in '" + out + "' -passin 'pass:pässword' -nodes");
    EXPECT_EQ(read.status, 0) << read.output;
    // With -nodes openssl prints the key unencrypted under this heading, so finding it proves that
    // the key went out along with the certificate.
    EXPECT_NE(read.output.find("BEGIN PRIVATE KEY"), std::string::npos);

    // No terminal and no password file: a clear refusal.
    const CommandResult asked = RunCommand("setsid " + Lzcert("import '" + in + "'") + " </dev/null");
    // setsid starts the command in a session without a controlling terminal, so opening the
    // terminal for a prompt cannot work either. The message has to name the option that helps.
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.output.find("--password-file"), std::string::npos) << asked.output;
}

// An openssl file with its chain: the end certificate into MY, its authority into
// CA, its root into ROOT only when the user trusts it; verify names what it lacks.
TEST(LzcertPkcs12, ImportsTheFilesChainAndTrustsItsRootOnlyWhenAsked)
{
    const std::string base = ScratchPath("chained");
    // Builds root, middle and end certificate in the scratch directory. Both authorities get
    // CA:TRUE from chained.ext, while the end certificate is signed without it. The steps are
    // joined with &&, so the first failure ends the chain and shows in the status. The last steps
    // put both issuers into the PKCS#12 file and write the password file.
    const CommandResult made = RunCommand(
        "cd '" + ScratchPath("") + "' && printf '[ca]\nbasicConstraints = critical, CA:TRUE\n' > chained.ext && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout chained-root.key -subj '/CN=Chained Root' -days 30 "
        "-config chained.ext -extensions ca -out chained-root.pem 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout chained-middle.key -subj '/CN=Chained Middle' "
        "-out chained-middle.csr 2>/dev/null && openssl x509 -req -in chained-middle.csr -CA chained-root.pem "
        "-CAkey chained-root.key -set_serial 2 -days 30 -extfile chained.ext -extensions ca -out chained-middle.pem "
        "2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout chained.key -subj '/CN=Chained' "
        "-out chained.csr 2>/dev/null && openssl x509 -req -in chained.csr -CA chained-middle.pem "
        "-CAkey chained-middle.key -set_serial 3 -days 30 -out chained.pem 2>/dev/null && "
        "cat chained-middle.pem chained-root.pem > chained-issuers.pem && openssl pkcs12 -export -inkey chained.key "
        "-in chained.pem -certfile chained-issuers.pem -passout pass:secret -out chained.p12 && echo secret > pw");
    ASSERT_EQ(made.status, 0) << made.output;

    // Nothing of this chain is imported yet, so verify must name the nearest gap, the middle
    // authority. The line break in the expected text pins the end of the name.
    const CommandResult before = RunCommand(Lzcert("verify '" + base + ".pem'"));
    EXPECT_EQ(before.status, 1);
    EXPECT_NE(before.output.find("Missing issuer: CN=Chained Middle\n"), std::string::npos) << before.output;

    // Without a terminal nobody says yes: the root stays out.
    const std::string import = "import --password-file '" + ScratchPath("pw") + "' '" + base + ".p12'";
    const CommandResult asked = RunCommand("setsid " + Lzcert(import) + " </dev/null");
    ASSERT_EQ(asked.status, 0) << asked.output;
    EXPECT_NE(asked.output.find("imported "), std::string::npos) << asked.output;
    // The key note shows that the end certificate was linked to a container, not merely stored.
    EXPECT_NE(asked.output.find("  CN=Chained  (key in "), std::string::npos) << asked.output;
    EXPECT_NE(asked.output.find("added to CA "), std::string::npos) << asked.output;
    // Leaving the root out is not an error: the import above still ended with status 0.
    EXPECT_NE(asked.output.find("not trusted "), std::string::npos) << asked.output;
    const std::string sha1 = asked.output.substr(asked.output.find("imported ") + 9, 40);
    // The middle authority now comes from CA, so the gap has moved up one step to the root.
    const CommandResult partial = RunCommand(Lzcert("verify MY " + sha1));
    EXPECT_EQ(partial.status, 1);
    EXPECT_NE(partial.output.find("Missing issuer: CN=Chained Root\n"), std::string::npos) << partial.output;

    // A yes on the terminal trusts it for the user; --trust-roots without asking.
    if (RunCommand("command -v script").status == 0) {
        // script gives the command a pseudo-terminal and passes the piped y on as if typed. The
        // double quotes keep the whole lzcert command, with its own single quotes, as one argument
        // to -c.
        const CommandResult yes = RunCommand("printf 'y\\n' | script -qec \"" + Lzcert(import) + "\" /dev/null");
        EXPECT_NE(yes.output.find("Trust the root "), std::string::npos) << yes.output;
        EXPECT_NE(yes.output.find("added to ROOT "), std::string::npos) << yes.output;
        const CommandResult good = RunCommand(Lzcert("verify MY " + sha1));
        EXPECT_EQ(good.status, 0) << good.output;
        EXPECT_EQ(good.output.find("Missing issuer"), std::string::npos) << good.output;
    }
    // Runs without a terminal, so reaching ROOT proves that --trust-roots does not ask. It expects
    // the root to be added whether or not the branch above ran, because trust given by the user
    // does not count as the machine's.
    const CommandResult machine = RunCommand("setsid " + Lzcert("--machine --trust-roots " + import) + " </dev/null");
    ASSERT_EQ(machine.status, 0) << machine.output;
    EXPECT_NE(machine.output.find("added to ROOT "), std::string::npos) << machine.output;
    const CommandResult good = RunCommand(Lzcert("verify --machine MY " + sha1));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("Verdict: 0x00000000 good"), std::string::npos) << good.output;
}

} // namespace
