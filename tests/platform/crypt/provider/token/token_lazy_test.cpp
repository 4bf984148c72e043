// The personal store's token view loads no module whose tokens cannot be there,
// and asks again at the next read. One process, in order: no token, then a token.
#include "tests/platform/crypt/provider/token/token_lab.h"

#include "platform/crypt/provider/token/module_files.h"
#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace lz::test;

namespace {

std::string Maps()
{
    // The kernel lists here each file mapped into the process, so a loaded library can be found by
    // its file name.
    std::ifstream maps("/proc/self/maps");
    return {std::istreambuf_iterator<char>(maps), {}};
}

bool MyHoldsTokenCertificate()
{
    const lz::CertStorePtr store = OpenSystem(u"My");
    EXPECT_TRUE(store);
    // Each step frees the context passed in, so a loop that runs to the end leaves none to free.
    // Lab() is reached only for a listed certificate; on an empty store this function does not
    // call it.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store.get(), nullptr); c;
         c = CertEnumCertificatesInStore(store.get(), c))
        if (Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == Lab().certificate) {
            // Leaving early skips the enumeration step that would have freed this context.
            CertFreeCertificateContext(c);
            return true;
        }
    return false;
}

// The first path that exists wins. An empty result makes the test skip.
std::string SoftHsmLibrary()
{
    for (const char* candidate : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (std::filesystem::exists(candidate)) return candidate;
    return {};
}

} // namespace

TEST(LazyTokenModules, NothingMappedWithoutATokenAndATokenMadeLaterIsSeen)
{
    // The variable must be set, as a std::string cannot be built from a null pointer.
    const std::string profile = std::getenv("LZ_TEST_PROFILE");
    const std::string library = SoftHsmLibrary();
    if (library.empty()) GTEST_SKIP() << "softhsm2 is not installed";
    // The profile as the token lab leaves it, but with the token folder still
    // empty; OpenSC stays registered, with no pcscd to reach.
    const std::string modules = profile + "/config/pkcs11/modules";
    std::filesystem::create_directories(modules);
    std::filesystem::create_directories(profile + "/softhsm/tokens");
    // The temporary streams close at the end of their statements, so both files are complete
    // before the first store read.
    std::ofstream(profile + "/softhsm2.conf") << "directories.tokendir = " << profile << "/softhsm/tokens\n";
    std::ofstream(modules + "/softhsm2.module") << "module: " << library << "\n";
    // The final 1 replaces a value already in the environment, so a running pcscd cannot be
    // reached by mistake.
    setenv("PCSCLITE_CSOCK_NAME", (profile + "/no-pcscd.comm").c_str(), 1);

    EXPECT_FALSE(MyHoldsTokenCertificate());
    // The map is taken after a store read, since that read is what could have loaded a module.
    const std::string before = Maps();
    for (const char* skipped : {"libsofthsm2", "opensc-pkcs11", "libpcsclite"})
        EXPECT_EQ(before.find(skipped), std::string::npos) << skipped << " is mapped with no token";

    // The first read must come before this call, which makes the token.
    ASSERT_TRUE(Lab().ready) << Lab().why;
    EXPECT_TRUE(MyHoldsTokenCertificate());
    EXPECT_NE(Maps().find("libsofthsm2"), std::string::npos);
}

TEST(ModuleFiles, OptionsAsP11KitReadsThem)
{
    const auto options = lz::crypt::token::ParseModuleOptions("# a comment\n"
                                                              "module: first.so\n"
                                                              "  trust-policy :  yes \r\n"
                                                              "no colon here\n"
                                                              ": nameless\n"
                                                              "module: second.so\n"
                                                              "empty:");
    // Seven lines leave three options: the comment, the line without a colon and the nameless one
    // are dropped, and the two module lines share one entry.
    EXPECT_EQ(options.size(), 3U);
    // The later of two equal names wins.
    EXPECT_EQ(options.at("module"), "second.so");
    // Blanks around both name and value are cut, as is the carriage return.
    EXPECT_EQ(options.at("trust-policy"), "yes");
    // An empty value is kept as an option, even on a last line without a newline.
    EXPECT_EQ(options.at("empty"), "");
}
