// lzcert as a user runs it on a hierarchy: adding certificates and CRLs from DER and
// mixed PEM files, listing CRLs, verifying from a store and from a file, deleting a CRL.
#include "tests/platform/crypt/chain/chain_fixture.h"
#include "tests/platform/crypt/chain/loopback_http_server.h"
#include "tests/support/keys_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <openssl/evp.h>

namespace {

using namespace lz::test;

CommandResult Lzcert(const std::string& arguments) { return RunCommand(std::string(LZCERT_PATH) + " " + arguments); }

std::string Sha1Hex(const std::vector<std::uint8_t>& der)
{
    unsigned char digest[20];
    EVP_Digest(der.data(), der.size(), digest, nullptr, EVP_sha1(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned char b : digest)
        std::snprintf(two, sizeof two, "%02x", b), hex += two;
    return hex;
}

class LzcertVerify : public ChainTest {
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(LzcertVerify, AddsListsAndVerifies)
{
    Hierarchy h;
    const auto root = MakeCertificate(h.root);
    const auto intermediate = MakeCertificate(h.intermediate);
    const auto end = MakeCertificate(h.end);
    CrlSpec list;
    list.issuer = {{"CN", "Test Intermediate"}};
    list.signer = TestKey(1);
    list.thisUpdate = std::time(nullptr) - 60;
    list.revoked = {{0x42}};
    const auto crl = MakeCrl(list);

    EXPECT_EQ(Lzcert("add ROOT " + Write("root.pem", PemOf(root, "CERTIFICATE"))).status, 0);
    const CommandResult mixed =
        Lzcert("add CA " + Write("ca.pem", PemOf(crl, "X509 CRL") + PemOf(intermediate, "CERTIFICATE")));
    EXPECT_EQ(mixed.status, 0) << mixed.output;
    EXPECT_EQ(mixed.output, "added " + Sha1Hex(intermediate) + "  CN=Test Intermediate\nadded CRL " + Sha1Hex(crl) +
                                "  CN=Test Intermediate\n");
    const std::string crlFile = Write("list.crl", std::string(crl.begin(), crl.end()));
    EXPECT_EQ(Lzcert("add CA " + crlFile).output,
              "already present (a CRL as new) " + Sha1Hex(crl) + "  CN=Test Intermediate\n");
    const CommandResult listed = Lzcert("list CA");
    EXPECT_NE(listed.output.find("CRL [1] CN=Test Intermediate\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("    Revoked:     1\n"), std::string::npos) << listed.output;

    const std::string endFile = Write("end.der", std::string(end.begin(), end.end()));
    const CommandResult plain = Lzcert("verify " + endFile);
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output, "Chain by the engine of the current user:\n"
                            "[0] CN=Test End  " +
                                Sha1Hex(end) +
                                "  ok\n"
                                "[1] CN=Test Intermediate  " +
                                Sha1Hex(intermediate) +
                                "  ok\n"
                                "[2] CN=Test Root  " +
                                Sha1Hex(root) +
                                "  ok\n"
                                "Verdict: 0x00000000 good\n");
    EXPECT_EQ(Lzcert("add MY " + endFile).status, 0);
    const CommandResult revoked = Lzcert("verify MY " + Sha1Hex(end) + " --crl");
    EXPECT_EQ(revoked.status, 1);
    EXPECT_NE(revoked.output.find("[0] CN=Test End  " + Sha1Hex(end) + "  revoked\n"), std::string::npos)
        << revoked.output;
    EXPECT_NE(revoked.output.find("Verdict: 0x800b010c revoked\n"), std::string::npos);
    // The machine's engine trusts none of the user's certificates.
    EXPECT_NE(Lzcert("verify --machine " + endFile).output.find("Verdict: 0x800b010a not trusted\n"),
              std::string::npos);

    EXPECT_EQ(Lzcert("delete CA " + Sha1Hex(crl)).output, "deleted CRL " + Sha1Hex(crl) + "  CN=Test Intermediate\n");
    const CommandResult unknown = Lzcert("verify --crl " + endFile);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("revocation status unknown, revocation offline\n"), std::string::npos)
        << unknown.output;
    EXPECT_NE(unknown.output.find("Verdict: 0x800b010e revocation unknown\n"), std::string::npos);
    // Without a list and without a trusted root the chain does not hold, and says so.
    const CommandResult broken = Lzcert("verify --machine --crl " + endFile);
    EXPECT_NE(broken.output.find("Verdict: 0x800b010a not trusted\n"), std::string::npos) << broken.output;
    // The file's own CRL helps when the stores have none.
    const CommandResult withList =
        Lzcert("verify --crl " + Write("both.pem", PemOf(end, "CERTIFICATE") + PemOf(crl, "X509 CRL")));
    EXPECT_NE(withList.output.find("Verdict: 0x800b010c revoked\n"), std::string::npos) << withList.output;
    EXPECT_EQ(Lzcert("verify").status, 2);
    EXPECT_EQ(
        Lzcert("add CA " + Write("empty.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")).status,
        1);
}

// Processes fetching the same list at once each write the cache whole: every one
// sees the list, one file remains and no temporary file is left behind.
TEST_F(LzcertVerify, ProcessesShareTheCache)
{
    CrlSpec list;
    list.issuer = {{"CN", "Test Intermediate"}};
    list.signer = TestKey(1);
    list.thisUpdate = std::time(nullptr) - 60;
    list.nextUpdate = std::time(nullptr) + 86400;
    list.revoked = {{0x42}};
    LoopbackHttpServer server(LoopbackHttpServer::Mode::Serve, MakeCrl(list));
    Hierarchy h;
    h.end.extensions.push_back({"crlDistributionPoints", "URI:" + server.Url("/list.crl")});
    AddTo(u"ROOT", CERT_SYSTEM_STORE_CURRENT_USER, MakeCertificate(h.root));
    AddTo(u"CA", CERT_SYSTEM_STORE_CURRENT_USER, MakeCertificate(h.intermediate));
    const auto end = MakeCertificate(h.end);
    const std::string endFile = Write("end.der", std::string(end.begin(), end.end()));
    std::string script;
    for (int i = 0; i < 6; ++i)
        script += std::string(LZCERT_PATH) + " verify --crl " + endFile + " > " + root_ + "/out" + std::to_string(i) +
                  " 2>&1 & ";
    ASSERT_EQ(std::system((script + "wait").c_str()), 0);
    for (int i = 0; i < 6; ++i) {
        std::ifstream out(root_ + "/out" + std::to_string(i));
        const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Verdict: 0x800b010c revoked\n"), std::string::npos) << text;
    }
    std::vector<std::string> cached;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/user/lumenazem/crlcache"))
        cached.push_back(entry.path().filename().string());
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_TRUE(cached[0].ends_with(".crl")) << cached[0];
    EXPECT_GE(server.Requests(), 1);
}

} // namespace
