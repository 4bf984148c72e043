// The PIN cases SoftHSM2 cannot show, on the fake module's tokens: a blocked PIN,
// and a PIN pad that asks nothing of the program.
#include "tests/platform/crypt/provider/token/token_lab.h"

#include "platform/ui/scripted.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

using namespace lz::test;

namespace {

// The fake module as the profile's only p11-kit module, before anything loads modules.
class FakeTokens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string config = std::string(std::getenv("LZ_TEST_PROFILE")) + "/config/pkcs11/modules";
        ASSERT_EQ(RunCommand("mkdir -p '" + config + "'").status, 0);
        std::ofstream(config + "/lzfake.module") << "module: " << LZ_FAKE_MODULE << "\n";
        // The system's own modules stay out, as token_setup.sh keeps them out.
        ASSERT_EQ(RunCommand("for f in /usr/share/p11-kit/modules/*.module /etc/pkcs11/modules/*.module; do "
                             "[ -f \"$f\" ] || continue; { grep '^module:' \"$f\" || true; "
                             "echo 'enable-in: lz-no-such-program'; } > '" + config + "'/$(basename \"$f\"); done")
                      .status,
                  0);
    }
    void SetUp() override
    {
        // p11-kit reads no user configuration in a program run by root.
        if (geteuid() == 0) GTEST_SKIP() << "run as root: p11-kit would not load the fake module of the profile";
        lz::ui::scripted::Use();
        lz::ui::scripted::Reset();
    }
};

TEST_F(FakeTokens, ABlockedPinIsSmartCardBlockedAndIsNotAskedAgain)
{
    lz::ProviderPtr provider = AcquireToken(u"token:b10c:01");
    ASSERT_TRUE(provider) << std::hex << GetLastError();
    lz::ui::scripted::QueueAnswer("PIN:1234");
    EXPECT_TRUE(SignMessageHash(provider.get()).empty());
    EXPECT_EQ(GetLastError(), SCARD_W_CHV_BLOCKED);
    EXPECT_TRUE(SignMessageHash(provider.get()).empty());
    EXPECT_EQ(GetLastError(), SCARD_W_CHV_BLOCKED);
    EXPECT_EQ(PinPrompts(), 1);
}

TEST_F(FakeTokens, APinPadIsUsedWithoutAPrompt)
{
    lz::ProviderPtr provider = AcquireToken(u"token:9ad:01");
    ASSERT_TRUE(provider) << std::hex << GetLastError();
    const Bytes signature = SignMessageHash(provider.get());
    EXPECT_EQ(signature, Bytes(256, 0x5a)) << std::hex << GetLastError();
    EXPECT_EQ(PinPrompts(), 0);
}

} // namespace
