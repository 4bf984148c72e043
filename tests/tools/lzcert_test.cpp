// lzcert as a user runs it: the formats for scripts and the details show prints,
// selecting a certificate by a thumbprint's prefix, and no store made by a mistyped name.
#include "tests/support/keys_fixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace lz::test;

namespace {

// Arguments are not quoted here, so a caller can add a redirection, as the tests of standard input
// do.
CommandResult Lzcert(const std::string& arguments) { return RunCommand(std::string(LZCERT_PATH) + " " + arguments); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A self-signed certificate made by openssl, added to the store; its SHA-1 in lower case.
std::string Added(const std::string& store, const std::string& name, const std::string& extra = "")
{
    // The file is named after the certificate, and the bundle test relies on that: it opens
    // bundled-a.pem and bundled-b.pem by name after calling this.
    const std::string pem = ScratchPath(name + ".pem");
    // The key is thrown away, so these certificates never have a private key to go with them. The
    // extra text goes in unquoted and can therefore hold several options.
    const CommandResult made = RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                          "-keyout /dev/null -subj '/C=CN/O=Acme/CN=" + name + "' -days 30 " + extra +
                                          " -out " + Quoted(pem));
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. After a failure the function goes on, and the hash it returns may be empty.
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(Lzcert("add " + store + " " + Quoted(pem)).status, 0);
    // Strips openssl's label and colons and lowers the case, so that the result can be compared
    // directly with lzcert's output. The 40 digits are kept without the line feed.
    const CommandResult sha1 = RunCommand("openssl x509 -in " + Quoted(pem) + " -noout -fingerprint -sha1 | "
                                          "cut -d= -f2 | tr -d : | tr A-F a-f");
    return sha1.output.substr(0, 40);
}

// The certificates, and so their hashes, are new in every run. The prefix that is unique has to be
// worked out each time and cannot be written into the test.
TEST(Lzcert, SelectsByAUniquePrefixOfTheThumbprint)
{
    std::vector<std::string> sha1s;
    for (int i = 0; i < 3; ++i) sha1s.push_back(Added("PREFIX", "prefix" + std::to_string(i)));
    const std::string& first = sha1s[0];
    // The shortest prefix of the first that the others do not share.
    std::size_t length = 4;
    // Starts at 4, the shortest prefix lzcert takes, and grows while either of the others shares
    // it. If the first begins a1b2c and the second a1b2d, four digits match both, so the length
    // becomes 5. The loop ends because the three hashes differ.
    while (sha1s[1].compare(0, length, first, 0, length) == 0 || sha1s[2].compare(0, length, first, 0, length) == 0)
        ++length;
    // Upper case shows that the prefix is matched without regard to case. The cast to unsigned
    // char is needed because toupper is undefined for negative values other than EOF.
    const std::string upper = [&] {
        std::string text = first.substr(0, length);
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    const CommandResult shown = Lzcert("show PREFIX " + upper);
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("CN=prefix0"), std::string::npos) << shown.output;

    // The three operands fail for different reasons: three digits are too short even when they are
    // unique, zzzz is long enough but not hexadecimal, and forty zeros are well formed but match
    // nothing.
    struct Case {
        std::string operand;
        int status;
        const char* message;
    } const cases[] = {
        {first.substr(0, 3), 1, "at least the first 4"},
        {"zzzz", 1, "not a SHA-1 hash"},
        {"0000000000000000000000000000000000000000", 1, "no certificate"},
    };
    for (const Case& c : cases) {
        const CommandResult result = Lzcert("show PREFIX " + c.operand);
        EXPECT_EQ(result.status, c.status) << c.operand;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.operand << ": " << result.output;
    }
    // Deletes by the prefix, then looks with the full hash, so the failure means that the
    // certificate is gone and not that the prefix is ambiguous.
    EXPECT_EQ(Lzcert("delete PREFIX " + first.substr(0, length)).status, 0);
    EXPECT_EQ(Lzcert("show PREFIX " + first).status, 1);
}

TEST(Lzcert, AMistypedStoreIsReportedAndNotCreated)
{
    // The certificate does exist in MY, so the store name is the only thing wrong in the commands
    // below.
    const std::string sha1 = Added("MY", "typo");
    for (const std::string command : {"show", "delete", "export", "verify", "link"}) {
        std::string line = command + " MYY " + sha1;
        // link and export need more operands than the others. With those left out they could stop
        // at a usage error, status 2, before they reach the store.
        if (command == "link") line += " provider container";
        if (command == "export") line += " " + Quoted(ScratchPath("never.p12")) + " --password-file /dev/null";
        const CommandResult result = Lzcert(line);
        EXPECT_EQ(result.status, 1) << line << ": " << result.output;
        EXPECT_NE(result.output.find("cannot open store MYY"), std::string::npos) << line << ": " << result.output;
    }
    // Without a store name, list goes through the stores there are, so a store created by one of
    // the commands above would show up here.
    const CommandResult listed = Lzcert("list");
    EXPECT_EQ(listed.output.find("Store MYY"), std::string::npos) << listed.output;
}

// The user's four system stores are there from the first use, empty, and reading
// them writes nothing; any other name is still no store.
TEST(Lzcert, TheUsersSystemStoresExistInAFreshProfileAndReadingWritesNothing)
{
    // A directory of its own keeps the stores that other tests filled out of sight.
    const std::string fresh = ScratchPath("fresh-profile");
    std::filesystem::create_directories(fresh);
    // The assignment before the command sets the variable for that one process only; the test's
    // own environment stays as it is.
    const std::string in = "XDG_DATA_HOME=" + Quoted(fresh) + " " + std::string(LZCERT_PATH) + " ";
    for (const std::string store : {"MY", "ca", "ROOT", "AddressBook"}) {
        const CommandResult listed = RunCommand(in + "list " + store);
        EXPECT_EQ(listed.status, 0) << store << ": " << listed.output;
    }
    // The store opens but is empty, so the deletion fails for want of a certificate. It must not
    // leave a database behind either, which the last check covers.
    EXPECT_EQ(RunCommand(in + "delete MY 0000000000000000000000000000000000000000").status, 1);
    const CommandResult typo = RunCommand(in + "list MYY");
    EXPECT_EQ(typo.status, 1);
    EXPECT_NE(typo.output.find("no such store"), std::string::npos) << typo.output;
    // Checked last, so that it holds for all the commands above: the four lists, the failed
    // deletion and the mistyped name.
    EXPECT_FALSE(std::filesystem::exists(fresh + "/lumenazem/certstores.db"));
}

TEST(Lzcert, PrintsJsonAndTsvForScriptsAndTheDetailsOfACertificate)
{
    // Each of the four extensions comes back in a field of its own in the show output below.
    const std::string sha1 = Added("FORMATS", "formats",
                                   "-addext basicConstraints=critical,CA:FALSE -addext keyUsage=digitalSignature "
                                   "-addext extendedKeyUsage=clientAuth -addext subjectAltName=DNS:formats.test");
    const CommandResult listed = Lzcert("list --format=json FORMATS");
    // Stops the test on failure, because parsing an error message as JSON would throw.
    ASSERT_EQ(listed.status, 0) << listed.output;
    const auto list = nlohmann::json::parse(listed.output);
    ASSERT_EQ(list["stores"].size(), 1u);
    const auto& entry = list["stores"][0]["certificates"][0];
    EXPECT_EQ(list["stores"][0]["store"], "FORMATS");
    EXPECT_EQ(entry["subject"], "C=CN, O=Acme, CN=formats");
    EXPECT_EQ(entry["sha1"], sha1);
    // Added keeps no private key, so the field is there but null.
    EXPECT_TRUE(entry["key"].is_null());
    // The Z marks the time as UTC, so scripts need not know the local time zone.
    EXPECT_TRUE(std::string(entry["notAfter"]).ends_with("Z"));

    const auto shown = nlohmann::json::parse(Lzcert("show --format=json FORMATS " + sha1).output);
    EXPECT_EQ(shown["publicKey"], "EC 256 bits (prime256v1)");
    EXPECT_EQ(shown["basicConstraints"], "critical, CA:FALSE");
    EXPECT_EQ(shown["keyUsage"], "digitalSignature");
    EXPECT_EQ(shown["extendedKeyUsage"], "TLS Web Client Authentication");
    EXPECT_EQ(shown["subjectAltName"], "DNS:formats.test");
    // A SHA-256 hash is 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(std::string(shown["sha256"]).size(), 64u);
    const CommandResult text = Lzcert("show FORMATS " + sha1);
    // The spaces are part of the check: every value starts in column 16, after a label padded to
    // 15 characters. Changing the width of the labels means changing these strings.
    for (const char* line : {"SHA-256:", "Public key:    EC 256 bits", "Alt. names:    DNS:formats.test",
                             "Ext. usage:    TLS Web Client Authentication"})
        EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;

    const CommandResult tsv = Lzcert("list --format=tsv FORMATS");
    // The header is compared whole, as scripts depend on the order of the nine columns.
    EXPECT_EQ(tsv.output.substr(0, tsv.output.find('\n')), "store\tkind\tsha1\tserial\tfrom\tto\tsubject\tissuer\tkey");
    EXPECT_NE(tsv.output.find("FORMATS\tcertificate\t" + sha1 + "\t"), std::string::npos) << tsv.output;

    // A self-signed certificate outside ROOT: a verdict scripts can read, and exit 1.
    const CommandResult verified = Lzcert("verify --format=json FORMATS " + sha1);
    EXPECT_EQ(verified.status, 1);
    const auto verdict = nlohmann::json::parse(verified.output);
    EXPECT_EQ(verdict["verdict"]["code"], "0x800b010a");
    EXPECT_EQ(verdict["chain"][0]["sha1"], sha1);
    // An unknown format is a usage error with status 2, distinct from the 1 that a failed
    // verification gives.
    EXPECT_EQ(Lzcert("list --format=xml").status, 2);
}

TEST(Lzcert, AddsBundlesAndStandardInputAndExportsTheCertificateAlone)
{
    const std::string a = Added("SOURCE", "bundled-a");
    const std::string b = Added("SOURCE", "bundled-b");
    // The quotes and the second -certfile are inside this string, so both commands below can put
    // it after their own -certfile and get a bundle of two certificates.
    const std::string pem = Quoted(ScratchPath("bundled-a.pem")) + " -certfile " + Quoted(ScratchPath("bundled-b.pem"));
    const std::string p7b = ScratchPath("bundle.p7b");
    ASSERT_EQ(RunCommand("openssl crl2pkcs7 -nocrl -certfile " + pem + " -out " + Quoted(p7b)).status, 0);
    // The same bundle in DER. The add command below has no option for the form, so lzcert must
    // recognise it from the data.
    ASSERT_EQ(RunCommand("openssl crl2pkcs7 -nocrl -certfile " + pem + " -outform DER -out " + Quoted(p7b + ".der"))
                  .status,
              0);
    // Every case adds to a store that no other case uses, so each certificate is new there and
    // must be reported as added.
    struct Case {
        const char* store;
        std::string command;
        std::vector<std::string> added;
    } const cases[] = {
        {"BUNDLEPEM", "add BUNDLEPEM " + Quoted(p7b), {a, b}},
        {"BUNDLEDER", "add BUNDLEDER " + Quoted(p7b + ".der"), {a, b}},
        {"PIPED", "add PIPED - < " + Quoted(ScratchPath("bundled-b.pem")), {b}},
    };
    for (const Case& c : cases) {
        const CommandResult added = Lzcert(c.command);
        EXPECT_EQ(added.status, 0) << c.command << ": " << added.output;
        for (const std::string& sha1 : c.added)
            EXPECT_NE(added.output.find("added " + sha1), std::string::npos) << c.command << ": " << added.output;
    }
    // Empty input is an error of its own and not a successful run that adds nothing.
    const CommandResult empty = Lzcert("add PIPED - < /dev/null");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.output.find("standard input is empty"), std::string::npos) << empty.output;

    const std::string pemOut = ScratchPath("exported.pem");
    const std::string derOut = ScratchPath("exported.der");
    // The two exports cover both ways to select, by prefix and by full hash, and both forms, PEM
    // as the default and DER on request. openssl then reads each file back and must arrive at the
    // same fingerprint.
    ASSERT_EQ(Lzcert("export SOURCE " + a.substr(0, 8) + " " + Quoted(pemOut)).status, 0);
    ASSERT_EQ(Lzcert("export --der SOURCE " + a + " " + Quoted(derOut)).status, 0);
    const std::string fingerprint = " -noout -fingerprint -sha1 | cut -d= -f2 | tr -d : | tr A-F a-f";
    EXPECT_EQ(RunCommand("openssl x509 -in " + Quoted(pemOut) + fingerprint).output.substr(0, 40), a);
    EXPECT_EQ(RunCommand("openssl x509 -inform DER -in " + Quoted(derOut) + fingerprint).output.substr(0, 40), a);
}

TEST(Lzcert, FindsBySubjectIssuerSerialAndThumbprint)
{
    // The serial numbers are fixed so that they can be searched for. Both certificates share
    // O=Acme and are self-signed, so a search for that issuer finds the two of them.
    const std::string sha1 = Added("FIND", "Findable", "-set_serial 0x0abc");
    Added("FIND", "Other", "-set_serial 7");
    // Serial 00:0A:BC has to match 0x0abc, so colons, leading zeros and case make no difference.
    // Criteria given together must all hold: findable and serial 7 each match a certificate, but
    // not the same one, so together they find none.
    struct Case {
        std::string criteria;
        int status;
        std::size_t found;
    } const cases[] = {
        {"--subject findable", 0, 1},          {"--issuer 'O=Acme'", 0, 2},       {"--serial 00:0A:BC", 0, 1},
        {"--sha1 " + sha1.substr(0, 6), 0, 1}, {"--subject findable --serial 7", 1, 0}, {"--subject nobody", 1, 0},
        // Without a criterion the text is looked for in names, serial and thumbprint.
        {"findable", 0, 1}, {"ACME", 0, 2}, {"0abc", 0, 1}, {sha1.substr(0, 8), 0, 1}, {"nobody", 1, 0},
    };
    for (const Case& c : cases) {
        const CommandResult result = Lzcert("find --format=json " + c.criteria + " FIND");
        EXPECT_EQ(result.status, c.status) << c.criteria << ": " << result.output;
        // The output must be valid JSON even when the status is 1; the list of certificates is
        // then empty.
        const auto found = nlohmann::json::parse(result.output)["certificates"];
        ASSERT_EQ(found.size(), c.found) << c.criteria;
        if (c.found == 1 && c.criteria != "--issuer 'O=Acme'") {
            // Every case with a single hit is aimed at the certificate Findable, so its hash is
            // the one expected.
            EXPECT_EQ(found[0]["sha1"], sha1) << c.criteria;
            EXPECT_EQ(found[0]["store"], "FIND");
        }
    }
    // Every store when none is named; nothing to look for is a usage error.
    EXPECT_NE(Lzcert("find findable").output.find("Store FIND [1] C=CN, O=Acme, CN=Findable"), std::string::npos);
    EXPECT_EQ(Lzcert("find").status, 2);
    EXPECT_EQ(Lzcert("find findable FIND MY").status, 2);
    // A serial that is not hexadecimal gives status 1, unlike the two lines above, where the
    // number of operands is wrong and the status is 2.
    EXPECT_EQ(Lzcert("find --serial xyz FIND").status, 1);
}

TEST(Lzcert, LinksOnlyAContainerThatHoldsTheCertificatesKey)
{
    const std::string key = ScratchPath("link.key");
    const std::string cert = ScratchPath("link.pem");
    // Makes two keys and a certificate for the first only. The other key goes into link-wrong, so
    // that container holds a valid pair which is not the certificate's.
    ASSERT_EQ(RunCommand("openssl genrsa -out " + Quoted(key) + " 2048 && openssl req -x509 -key " + Quoted(key) +
                         " -subj /CN=linkable -days 30 -out " + Quoted(cert) + " && openssl genrsa -out " +
                         Quoted(key + ".other") + " 2048")
                  .status,
              0);
    // lzimportkey is expected in the same directory as lzcert.
    const std::string tools = std::filesystem::path(LZCERT_PATH).parent_path().string();
    // The last argument is the key spec, 1 for exchange and 2 for signature. link-right gets only
    // a signature pair, which is why asking for key spec 1 in it must fail below.
    ASSERT_EQ(RunCommand(tools + "/lzimportkey link-right " + Quoted(key) + " 2").status, 0);
    ASSERT_EQ(RunCommand(tools + "/lzimportkey link-wrong " + Quoted(key + ".other") + " 1").status, 0);
    ASSERT_EQ(Lzcert("add LINK " + Quoted(cert)).status, 0);
    // The hash stays in upper case here, so link has to accept that as well.
    const std::string sha1 = RunCommand("openssl x509 -in " + Quoted(cert) +
                                        " -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :")
                                 .output.substr(0, 40);
    // The name contains spaces and needs its quotes; the spaces outside them separate it from the
    // operands on either side.
    const std::string provider = " 'Microsoft Enhanced Cryptographic Provider v1.0' ";
    // The last case names no key spec, yet the message must say 2: lzcert has to find out which
    // pair of the container matches the certificate's public key.
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    } const cases[] = {
        {"link-missing", 1, "no key container \"link-missing\""},
        {"link-wrong", 1, "no key pair of the container is the certificate's public key"},
        {"link-right 1", 1, "no key pair of key spec 1"},
        {"link-right 3", 1, "not a key spec (1 exchange, 2 signature): 3"},
        {"link-right", 0, "container \"link-right\" of \"Microsoft Enhanced Cryptographic Provider v1.0\" (type 1, "
                          "key spec 2)"},
    };
    for (const Case& c : cases) {
        const CommandResult result = Lzcert("link LINK " + sha1 + provider + c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << ": " << result.output;
    }
    // No container named link-later was made. With --force the link is written without the check
    // that refused link-missing above.
    const CommandResult forced = Lzcert("link --force LINK " + sha1 + provider + "link-later");
    EXPECT_EQ(forced.status, 0) << forced.output;
    EXPECT_NE(forced.output.find("link-later"), std::string::npos) << forced.output;
}

} // namespace
