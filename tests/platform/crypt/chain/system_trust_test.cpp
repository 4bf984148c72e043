// The system's trust anchors in the machine's root store: read-only, marked, trusted
// by both engines, turned off by the registry; and p11-kit's blocklist, which no
// root store overrides, through lzcert in a throwaway p11-kit configuration.
#include "tests/platform/crypt/chain/chain_fixture.h"
#include "tests/support/keys_fixture.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using namespace lz::test;

constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;
constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;

void UseBundle(const std::string& path)
{
    const std::u16string text = lz::Utf8ToUtf16(path);
    ASSERT_TRUE(SetSystemTrustValue(u"Bundle", REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
}

class SystemTrust : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        bundle_ = root_ + "/bundle.pem";
        std::ofstream(bundle_) << PemOf(MakeCertificate(h_.root), "CERTIFICATE") << PemOf(second_, "CERTIFICATE");
        UseBundle(bundle_);
        AddTo(u"CA", kUser, MakeCertificate(h_.intermediate));
        end_ = Parse(MakeCertificate(h_.end));
    }
    Hierarchy h_;
    const std::vector<std::uint8_t> second_ = MakeCertificate("Second Anchor");
    std::string bundle_;
    lz::CertContextPtr end_;
};

TEST_F(SystemTrust, TheMachineRootStoreShowsTheAnchorsReadOnlyAndBothEnginesTrustThem)
{
    AddTo(u"CA", kMachine, MakeCertificate(h_.intermediate));
    // A stored root first, then the anchors; one also stored shows once.
    AddTo(u"ROOT", kMachine, MakeCertificate("Stored Root"));
    AddTo(u"ROOT", kMachine, second_);
    const lz::CertStorePtr store = OpenSystem(u"ROOT", kMachine | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(store);
    EXPECT_EQ(Names(store.get()), (std::vector<std::string>{"Stored Root", "Second Anchor", "Test Root"}));
    PCCERT_CONTEXT anchor = nullptr;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));)
        if (CommonName(c) == "Test Root") anchor = CertDuplicateCertificateContext(c);
    ASSERT_NE(anchor, nullptr);
    const lz::CertContextPtr owned(anchor);
    const auto source = lz::GetCertificateProperty(anchor, LZ_SYSTEM_ANCHOR_PROP_ID);
    ASSERT_TRUE(source);
    EXPECT_EQ(lz::Utf16ToUtf8(reinterpret_cast<const char16_t*>(source->data())), bundle_);

    const lz::CertStorePtr writable = OpenSystem(u"ROOT", kMachine);
    ASSERT_TRUE(writable);
    PCCERT_CONTEXT found = CertFindCertificateInStore(writable.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                      anchor, nullptr);
    ASSERT_NE(found, nullptr);
    const std::string friendly("n\0\0\0", 4);
    const CRYPT_DATA_BLOB name = Blob(friendly);
    EXPECT_FALSE(CertSetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, 0, &name));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CertDeleteCertificateFromStore(found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A copy added to another store is a plain stored certificate there.
    const lz::CertStorePtr user = OpenSystem(u"ROOT", kUser);
    PCCERT_CONTEXT copied = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(user.get(), anchor, CERT_STORE_ADD_NEW, &copied));
    EXPECT_FALSE(lz::GetCertificateProperty(lz::CertContextPtr(copied).get(), LZ_SYSTEM_ANCHOR_PROP_ID));

    EXPECT_EQ(ChainErrors(end_.get(), 0, HCCE_CURRENT_USER), 0u);
    EXPECT_EQ(ChainErrors(end_.get(), 0, HCCE_LOCAL_MACHINE), 0u);
}

TEST_F(SystemTrust, TheRegistryTurnsTheViewOff)
{
    EXPECT_EQ(ChainErrors(end_.get()), 0u);
    ASSERT_TRUE(TurnSystemAnchorsOff());
    const lz::CertStorePtr store = OpenSystem(u"ROOT", kMachine | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(store);
    EXPECT_TRUE(Names(store.get()).empty());
    // The engines read their stores again when a database changed.
    AddTo(u"ROOT", kMachine, MakeCertificate("Stored Root"));
    EXPECT_NE(ChainErrors(end_.get()), 0u);
}

TEST_F(SystemTrust, AMissingOrDamagedBundleGivesNoAnchors)
{
    for (const std::string& contents : {std::string(), std::string("-----BEGIN CERTIFICATE-----\nAAAA\n")}) {
        std::ofstream(bundle_, std::ios::trunc) << contents;
        const lz::CertStorePtr store = OpenSystem(u"ROOT", kMachine | CERT_STORE_READONLY_FLAG);
        ASSERT_TRUE(store);
        EXPECT_TRUE(Names(store.get()).empty()) << contents;
    }
    std::filesystem::remove(bundle_);
    const lz::CertStorePtr store = OpenSystem(u"ROOT", kMachine | CERT_STORE_READONLY_FLAG);
    ASSERT_TRUE(store);
    EXPECT_TRUE(Names(store.get()).empty());
}

// p11-kit reads a user's configuration only for a program not run by root: as root
// lzcert runs as nobody in a folder that nobody owns.
class P11KitTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/share/p11-kit/modules/p11-kit-trust.module") &&
            !std::filesystem::exists("/etc/pkcs11/modules/p11-kit-trust.module"))
            GTEST_SKIP() << "p11-kit's trust module (p11-kit-modules) is not installed";
        char pattern[] = "/tmp/lz-trust-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        const std::string modules = home_ + "/config/pkcs11/modules";
        std::filesystem::create_directories(modules);
        std::filesystem::create_directories(home_ + "/trust/anchors");
        std::filesystem::create_directories(home_ + "/trust/blocklist");
        // This trust module reads the test's folder, and the system's other modules stay out.
        std::ofstream(modules + "/p11-kit-trust.module")
            << "module: p11-kit-trust.so\ntrust-policy: yes\nx-init-reserved: paths=" << home_ << "/trust\n";
        ASSERT_EQ(RunCommand("for f in /usr/share/p11-kit/modules/*.module /etc/pkcs11/modules/*.module; do "
                             "[ -f \"$f\" ] || continue; n=$(basename \"$f\"); [ \"$n\" = p11-kit-trust.module ] && "
                             "continue; { grep '^module:' \"$f\" || true; echo 'enable-in: lz-no-such-program'; } > '" +
                             modules + "'/$n; done")
                      .status,
                  0);
        const auto root = MakeCertificate(h_.root);
        rootPem_ = PemOf(root, "CERTIFICATE");
        std::ofstream(home_ + "/trust/anchors/root.pem") << rootPem_;
        std::ofstream(home_ + "/chain.pem") << PemOf(MakeCertificate(h_.end), "CERTIFICATE")
                                            << PemOf(MakeCertificate(h_.intermediate), "CERTIFICATE");
        std::ofstream(home_ + "/root.pem") << rootPem_;
        std::ofstream(home_ + "/other.pem") << PemOf(MakeCertificate("Other Root"), "CERTIFICATE");
        GiveToTheUser(home_);
        // As root the tool runs as nobody, who must reach the build (a private
        // checkout folder keeps it out).
        if (geteuid() == 0 && Lzcert("--version").status != 0)
            GTEST_SKIP() << "nobody cannot run " << LZCERT_PATH << " from this build folder";
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }
    static void GiveToTheUser(const std::string& path)
    {
        if (geteuid() == 0) {
            ASSERT_EQ(RunCommand("chown -R 65534:65534 '" + path + "'").status, 0);
        }
    }
    CommandResult Lzcert(const std::string& arguments)
    {
        const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        return RunCommand("cd '" + home_ + "' && env HOME='" + home_ + "' XDG_CONFIG_HOME='" + home_ +
                          "/config' XDG_DATA_HOME='" + home_ + "/data' LUMENAZEM_MACHINE_DIR='" + home_ +
                          "/machine' " + as + LZCERT_PATH + " " + arguments);
    }
    Hierarchy h_;
    std::string home_;
    std::string rootPem_;
};

TEST_F(P11KitTrust, AnAnchorOfTheConfigurationIsTrustedUntilItIsBlocklisted)
{
    const CommandResult trusted = Lzcert("verify chain.pem");
    EXPECT_EQ(trusted.status, 0) << trusted.output;
    EXPECT_NE(trusted.output.find("Verdict: 0x00000000 good"), std::string::npos) << trusted.output;
    // The machine's root store exists once something was stored in it.
    EXPECT_EQ(Lzcert("add --machine ROOT other.pem").status, 0);
    const CommandResult listed = Lzcert("list --machine --format=json ROOT");
    EXPECT_NE(listed.output.find("\"system\": \"p11-kit\""), std::string::npos) << listed.output;

    std::ofstream(home_ + "/trust/blocklist/root.pem") << rootPem_;
    GiveToTheUser(home_ + "/trust");
    const CommandResult refused = Lzcert("verify chain.pem");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("Verdict: 0x800b010a"), std::string::npos) << refused.output;
    // The user's own root store does not override the system's distrust.
    EXPECT_EQ(Lzcert("add ROOT root.pem").status, 0);
    const CommandResult added = Lzcert("verify chain.pem");
    EXPECT_EQ(added.status, 1) << added.output;
    EXPECT_NE(added.output.find("distrusted by the system"), std::string::npos) << added.output;
}

} // namespace
