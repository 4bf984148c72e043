// The encryption cores: bytes enveloped for recipients and opened with a store's
// keys, and the message file written a piece at a time in each form.
#include "src/crypto/envelope.h"

#include "src/foundation/base64.h"
#include "src/foundation/exception.h"
#include "src/foundation/hex.h"
#include "tests/support/envelope_fixture.h"

namespace lz {
namespace {

using test::Bytes;

TEST(EnvelopeCores, EncryptBytesForTwoAndDecryptBytesWithEitherStore)
{
    const test::Recipient alice = test::MakeRecipient("alice", 1);
    const test::Recipient bob = test::MakeRecipient("bob", 2);
    const PCCERT_CONTEXT list[] = {alice.certificate.get(), bob.certificate.get()};
    const ByteBuffer plain(std::string_view("bytes\0with a zero", 17));
    ByteBuffer message;
    ASSERT_TRUE(EncryptBytes(list, plain, message)) << std::hex << GetLastError();
    for (const test::Recipient* holder : {&alice, &bob}) {
        CertStorePtr store = test::StoreOf({holder});
        ByteBuffer opened;
        ASSERT_TRUE(DecryptBytes(store.get(), message, opened)) << std::hex << GetLastError();
        EXPECT_EQ(opened, plain);
    }
    ByteBuffer opened;
    EXPECT_FALSE(DecryptBytes(nullptr, message, opened));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
    EXPECT_TRUE(opened.empty());
    // A refusal of the platform comes back as its last error, with no message.
    EXPECT_FALSE(EncryptBytes({}, plain, message));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST(EnvelopeCores, MessageFileInEveryFormAcrossPieces)
{
    // Longer than one piece and not a multiple of three.
    ByteBuffer message;
    message.allocate(3 * 64 * 1024 * 2 + 5);
    for (std::uint32_t i = 0; i < message.size(); ++i) message.data()[i] = static_cast<BYTE>(i * 31 + 7);
    const std::string path = test::ScratchPath("message.out");
    struct Case {
        OptionFlags opt;
        std::string expected;
    };
    const Case cases[] = {
        {option::OUTPUT_BASE64, Base64Encode(message)},
        {option::OUTPUT_BASE64 | option::OUTPUT_HEX, Base64Encode(message)},
        {option::OUTPUT_HEX, HexEncode(message)},
        {option::INPUT_BASE64, std::string(message.chars())},
    };
    for (const Case& c : cases) {
        WriteMessageFile(message, c.opt, path);
        const Bytes written = test::ReadFile(path);
        EXPECT_EQ(std::string(written.begin(), written.end()), c.expected) << c.opt;
    }
    WriteMessageFile(ByteBuffer(), option::OUTPUT_BASE64, path);
    EXPECT_TRUE(test::ReadFile(path).empty());
    EXPECT_THROW(WriteMessageFile(message, 0, test::ScratchPath("no/such/folder/file")), FileException);
}

} // namespace
} // namespace lz
