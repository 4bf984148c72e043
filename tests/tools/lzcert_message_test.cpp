// lzcert's message commands against openssl cms, both ways: what lzcert signs or
// encrypts openssl accepts, and what openssl signs or encrypts lzcert accepts.
#include "tests/support/keys_fixture.h"

#include <sys/stat.h>

using namespace lz::test;

namespace {

// Puts the text in single quotes so the shell takes it as one word. Nothing is escaped, so the
// text must not hold a single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The arguments reach a shell as they stand. Callers therefore quote paths themselves, and can
// append a redirection such as </dev/null.
CommandResult Lzcert(const std::string& arguments) { return RunCommand(std::string(LZCERT_PATH) + " " + arguments); }

// An RSA certificate with its key imported into MY, and the same pair as PEM files
// for openssl.
class LzcertMessages : public testing::Test {
protected:
    // Runs before each test, so each one works with a newly made key pair. The subject is the same
    // every time, which is why the tests pick the certificate by its hash and not by its name. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        certificate_ = ScratchPath("message.pem");
        key_ = ScratchPath("message.key");
        const std::string p12 = ScratchPath("message.p12");
        const std::string password = ScratchPath("message.password");
        // With -nodes the key file is not encrypted, so the later openssl calls can read it
        // without a password prompt.
        ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Quoted(key_) +
                             " -subj '/CN=Message Signer' -days 30 -out " + Quoted(certificate_))
                      .status,
                  0);
        ASSERT_EQ(RunCommand("openssl pkcs12 -export -inkey " + Quoted(key_) + " -in " + Quoted(certificate_) +
                             " -passout pass:pw -out " + Quoted(p12))
                      .status,
                  0);
        // The PKCS#12 password is the two letters pw, while the file ends in a line feed. The
        // import succeeds only if the line end is not taken as part of the password.
        WriteFile(password, Bytes{'p', 'w', '\n'});
        ASSERT_EQ(Lzcert("import --password-file " + Quoted(password) + " " + Quoted(p12)).status, 0);
        // openssl prints a label, an equals sign and pairs of upper-case digits with colons
        // between them. The pipeline leaves bare lower-case digits, the form lzcert prints, and
        // substr keeps the 40 digits of the 20-byte hash without the line feed after them.
        sha1_ = RunCommand("openssl x509 -in " + Quoted(certificate_) + " -noout -fingerprint -sha1 | cut -d= -f2 | "
                           "tr -d : | tr A-F a-f")
                    .output.substr(0, 40);
        content_ = ScratchPath("content.bin");
        // Bytes that text handling would damage: a NUL, a CR LF, a byte past ASCII.
        WriteFile(content_, Bytes{'a', 0, 'b', '\r', '\n', 0xE9, 'z'});
    }

    // The paths are kept unquoted, because ReadFile and WriteFile take them as they are; only
    // command lines wrap them in Quoted.
    std::string certificate_, key_, sha1_, content_;
};

// Each case is signed once by lzcert, then checked by openssl and by lzcert itself, and the
// content that comes out is compared byte for byte with what went in.
TEST_F(LzcertMessages, SignaturesVerifyHereAndInOpenssl)
{
    const struct {
        const char* options;
        // FILE is a placeholder that the loop replaces with the path of the binary content. Any
        // other value is passed on as command-line options.
        const char* content; // given to sign and to both verifiers
        // The value for openssl's -inform. The --base64 case says PEM because the loop puts PEM
        // lines around the output before openssl reads it.
        const char* opensslForm;
        // An attached signature carries its content, so neither verifier is given any. A detached
        // one needs the same content named again.
        bool attached;
    } cases[] = {
        {"", "FILE", "PEM", false},
        {"--der --digest sha512", "FILE", "DER", false},
        {"--attached --der", "FILE", "DER", true},
        {"--attached --digest md5", "--text 'hello, world'", "PEM", true},
        {"--base64", "--text 'hello, world'", "PEM", false},
    };
    // openssl reads detached content from a file, so the 12 bytes of --text 'hello, world' are
    // also written out here. There is no line feed at the end: one extra byte would change the
    // digest.
    const std::string text = ScratchPath("text.txt");
    WriteFile(text, Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.content);
        const bool file = std::string(c.content) == "FILE";
        // The path needs quoting here, while the --text form already carries its own quotes.
        const std::string given = file ? Quoted(content_) : c.content;
        const std::string signature = ScratchPath("signature");
        ASSERT_EQ(Lzcert(std::string("sign ") + c.options + " --out " + Quoted(signature) + " MY " + sha1_ + " " +
                         given)
                      .status,
                  0);
        std::string input = Quoted(signature);
        if (std::string(c.options).find("--base64") != std::string::npos) {
            // Bare Base64, as the scripting members give it: openssl wants PEM.
            input = ScratchPath("signature.pem");
            // The braces send all three outputs to one file, and fold cuts the Base64 into the
            // 64-character lines of PEM. The END line must start a line of its own, so this relies
            // on the signature file ending with a line break.
            ASSERT_EQ(RunCommand("{ echo '-----BEGIN PKCS7-----'; fold -w 64 " + Quoted(signature) +
                                 "; echo '-----END PKCS7-----'; } > " + Quoted(input))
                          .status,
                      0);
        }
        const std::string detachedContent = c.attached ? "" : " -content " + Quoted(file ? content_ : text);
        // -binary keeps openssl from converting line ends, which would change the signed bytes.
        // -noverify skips only the check of the signer's certificate, which is self-signed; the
        // signature itself is still checked.
        const CommandResult openssl = RunCommand("openssl cms -verify -binary -noverify -inform " +
                                                 std::string(c.opensslForm) + " -in " + input + detachedContent +
                                                 " -out " + Quoted(ScratchPath("verified")));
        EXPECT_EQ(openssl.status, 0) << openssl.output;
        EXPECT_EQ(ReadFile(ScratchPath("verified")), ReadFile(file ? content_ : text));

        // --out is given in every case, but the file is compared only for attached signatures,
        // where the content has to come out of the message.
        const CommandResult verified =
            Lzcert("verify-signature --out " + Quoted(ScratchPath("content-out")) + " " + Quoted(signature) +
                   (c.attached ? "" : " " + given));
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("good signature by " + sha1_), std::string::npos) << verified.output;
        if (c.attached) {
            EXPECT_EQ(ReadFile(ScratchPath("content-out")), ReadFile(file ? content_ : text));
        }
    }
    // A detached signature alone has no content to check.
    ASSERT_EQ(Lzcert("sign --out " + Quoted(ScratchPath("detached")) + " MY " + sha1_ + " " + Quoted(content_)).status,
              0);
    // The exit status is 1 and not the 2 of a usage error: the command line is well formed, and
    // only reading the signature shows that content is needed.
    const CommandResult alone = Lzcert("verify-signature " + Quoted(ScratchPath("detached")));
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.output.find("name the signed FILE"), std::string::npos) << alone.output;
}

TEST_F(LzcertMessages, OpensslsSignaturesVerifyAndChangedContentDoesNot)
{
    const std::string signature = ScratchPath("openssl.sig");
    // openssl leaves the content out of the signature unless told otherwise, so lzcert has to be
    // given the file as well.
    ASSERT_EQ(RunCommand("openssl cms -sign -binary -md sha256 -signer " + Quoted(certificate_) + " -inkey " +
                         Quoted(key_) + " -in " + Quoted(content_) + " -outform PEM -out " + Quoted(signature))
                  .status,
              0);
    const CommandResult good = Lzcert("verify-signature " + Quoted(signature) + " " + Quoted(content_));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_NE(good.output.find("CN=Message Signer"), std::string::npos) << good.output;

    const std::string changed = ScratchPath("changed.bin");
    // Only the last byte differs, Z for z. The length is the same, so nothing but the digest can
    // tell the two files apart.
    WriteFile(changed, Bytes{'a', 0, 'b', '\r', '\n', 0xE9, 'Z'});
    const CommandResult bad = Lzcert("verify-signature " + Quoted(signature) + " " + Quoted(changed));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("CRYPT_E_HASH_VALUE (0x80091007)"), std::string::npos) << bad.output;
}

// Goes through both directions first, lzcert to openssl and back, then checks the mode of the
// decrypted file, and last removes the certificate to see decryption fail. The order matters, as
// the deletion ends every further use of the key from MY.
TEST_F(LzcertMessages, EnvelopesOpenBothWaysAndThePlaintextIsTheOwnersAlone)
{
    for (const char* cipher : {"aes256", "des3"}) {
        SCOPED_TRACE(cipher);
        const std::string envelope = ScratchPath("to-openssl.p7m");
        ASSERT_EQ(Lzcert(std::string("encrypt --der --cipher ") + cipher + " --out " + Quoted(envelope) + " MY " +
                         sha1_ + " " + Quoted(content_))
                      .status,
                  0);
        const std::string opened = ScratchPath("opened-by-openssl");
        const CommandResult openssl =
            RunCommand("openssl cms -decrypt -binary -inform DER -in " + Quoted(envelope) + " -recip " +
                       Quoted(certificate_) + " -inkey " + Quoted(key_) + " -out " + Quoted(opened));
        EXPECT_EQ(openssl.status, 0) << openssl.output;
        EXPECT_EQ(ReadFile(opened), ReadFile(content_));
    }

    // The cipher here is neither of the two above, and decrypt is not told which it is, so lzcert
    // has to take it from the message.
    const std::string envelope = ScratchPath("from-openssl.pem");
    ASSERT_EQ(RunCommand("openssl cms -encrypt -binary -aes-128-cbc -in " + Quoted(content_) + " -outform PEM -out " +
                         Quoted(envelope) + " " + Quoted(certificate_))
                  .status,
              0);
    // The output file exists beforehand with other content, so decrypt must replace it, and the
    // mode checked below must hold for a replaced file too.
    const std::string plain = ScratchPath("plain.bin");
    WriteFile(plain, Bytes{'o', 'l', 'd'});
    // The umask would let everyone read a file made plainly.
    const CommandResult decrypted =
        RunCommand("umask 000; " + std::string(LZCERT_PATH) + " decrypt --out " + Quoted(plain) + " " + Quoted(envelope));
    ASSERT_EQ(decrypted.status, 0) << decrypted.output;
    EXPECT_EQ(ReadFile(plain), ReadFile(content_));
    struct stat status {};
    ASSERT_EQ(stat(plain.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions. Under a umask of 000 a file
    // created with 0666 would keep 0666 and fail here; 0600 is read and write for the owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Without the recipient's certificate nothing opens, and the earlier file stays;
    // a page script's uncaught error names the code too.
    const CommandResult base64 = Lzcert("encrypt --base64 --text secret MY " + sha1_);
    ASSERT_EQ(base64.status, 0) << base64.output;
    ASSERT_EQ(Lzcert("delete MY " + sha1_).status, 0);
    // Registers the modules, so that the script can create its object by name.
    ASSERT_EQ(RunCommand(std::string(LZREGSVR_PATH) + " " + LZ_MODULE_DIR).status, 0);
    const std::string script = ScratchPath("decrypt.js");
    // Only the first line of the output is taken, because a JavaScript string literal cannot
    // contain a raw line break. Base64 has no quote or backslash, so it needs no escaping.
    const std::string source = "new ActiveXObject('LumenaZem.OrvakZem').DecryptMessage('" +
                               base64.output.substr(0, base64.output.find('\n')) + "');\n";
    WriteFile(script, Bytes(source.begin(), source.end()));
    const CommandResult uncaught = RunCommand(std::string(LZSCRIPT_PATH) + " --ui=none " + Quoted(script));
    EXPECT_EQ(uncaught.status, 1);
    EXPECT_NE(uncaught.output.find("error CRYPT_E_NO_DECRYPT_CERT (0x8009200C)"), std::string::npos)
        << uncaught.output;
    // The same operands worked above; only the certificate is gone.
    const CommandResult refused = Lzcert("decrypt --out " + Quoted(plain) + " " + Quoted(envelope));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("CRYPT_E_NO_DECRYPT_CERT (0x8009200C)"), std::string::npos) << refused.output;
    // A command that emptied the output file before it had decrypted anything would lose the
    // earlier content here.
    EXPECT_EQ(ReadFile(plain), ReadFile(content_));
}

TEST_F(LzcertMessages, WrongValuesAreUsageErrors)
{
    // Each line has one mistake: an unknown digest, an unknown cipher, two output formats at once,
    // content given both as a file and as text, a missing operand, and one operand too many. FILE
    // is a plain name here, and the mistake has to be reported as one of usage, not as a file that
    // cannot be opened.
    for (const std::string& arguments : std::vector<std::string>{"sign --digest md4 MY " + sha1_, "encrypt --cipher rc2 MY " + sha1_, "sign --der --pem MY " + sha1_,
          "sign MY " + sha1_ + " FILE --text x", "verify-signature", "decrypt a b"}) {
        // With standard input at its end, a command that wrongly went on to read its content there
        // would finish instead of waiting.
        const CommandResult result = Lzcert(arguments + " </dev/null");
        EXPECT_EQ(result.status, 2) << arguments << ": " << result.output;
        EXPECT_NE(result.output.find("(see lzcert --help)"), std::string::npos) << arguments << ": " << result.output;
    }
}

} // namespace
