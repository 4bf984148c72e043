// The file members' cores, read and written a piece at a time: byte for byte what
// the one-buffer cores give for every file form and content size (signatures
// compared as they are, envelopes once opened), BER messages from streaming
// writers, damaged messages that leave the earlier destination, and which side
// of a file failure is the output's.
#include "src/crypto/message_files.h"

#include "platform/crypt/certificate/certificate_properties.h"
#include "src/crypto/envelope.h"
#include "src/foundation/base64.h"
#include "src/foundation/hex.h"
#include "src/foundation/script_text.h"
#include "tests/support/envelope_fixture.h"
#include "tests/support/signing_fixture.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <filesystem>
#include <random>

namespace lz {
namespace {

using test::Bytes;

// The generator is seeded with the size, so one size yields the same bytes on each run and a
// failing case can be repeated. Size 0 gives an empty vector.
Bytes Content(std::size_t size)
{
    Bytes bytes(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (BYTE& b : bytes) b = static_cast<BYTE>(random());
    return bytes;
}

ByteBuffer Buffer(const Bytes& bytes)
{
    ByteBuffer buffer;
    buffer.assign(bytes.data(), bytes.size());
    return buffer;
}

Bytes Read(const std::string& path) { return test::ReadFile(path); }

// Making certificates and keys is done once for the suite, and the tests share the results through
// static pointers. The tests only read them, so no test depends on another having run before it.
class MessageFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        chain_ = new test::SigningChain(test::MakeSigningChain("Files Signer"));
        alice_ = new test::Recipient(test::MakeRecipient("files alice", 41));
        bob_ = new test::Recipient(test::MakeRecipient("files bob", 42));
    }
    static void TearDownTestSuite()
    {
        delete chain_;
        delete alice_;
        delete bob_;
    }
    // Answers the issuer of a certificate for the walk up the chain: signer gives intermediate,
    // intermediate gives root, and anything else, the root included, gives an empty pointer that
    // ends the walk. A duplicated context is returned because the caller's CertContextPtr releases
    // its reference, while the chain keeps its own.
    static IssuerLookup Issuers()
    {
        return [](PCCERT_CONTEXT subject) {
            if (SameCertificate(subject, chain_->signer.get())) return DuplicateContext(chain_->intermediate.get());
            if (SameCertificate(subject, chain_->intermediate.get())) return DuplicateContext(chain_->root.get());
            return CertContextPtr();
        };
    }

    // Owned by the suite and valid from SetUpTestSuite to TearDownTestSuite. A lookup made by
    // Issuers() reads chain_ when it is called, so it must not be used after the suite ends.
    static test::SigningChain* chain_;
    static test::Recipient* alice_;
    static test::Recipient* bob_;
};
test::SigningChain* MessageFilesTest::chain_ = nullptr;
test::Recipient* MessageFilesTest::alice_ = nullptr;
test::Recipient* MessageFilesTest::bob_ = nullptr;

// SignBytes builds the whole message in memory and serves as the reference for SignFileTo. The
// comparison relies on two signings of the same content giving identical bytes, so an attribute
// that varies between runs would break it.
TEST_F(MessageFilesTest, SignFileToIsSignBytesByteForByte)
{
    const std::string source = test::ScratchPath("sign-source.bin");
    const std::string destination = test::ScratchPath("sign-out");
    // Every length octet count of the elements around an attached content, and a
    // content longer than one piece.
    const std::size_t sizes[] = {0, 1, 127, 128, 255, 256, 65535, 65536, (std::size_t{1} << 20) + 3};
    // Attached and detached content is crossed with the binary, Base64 and hexadecimal outputs,
    // then with the smaller certificate set. Detached forms matter as well, because there the
    // content is read for the signature but does not appear in the output.
    const OptionFlags forms[] = {0,
                                 option::INNER_CONTENT,
                                 option::OUTPUT_BASE64,
                                 option::OUTPUT_BASE64 | option::INNER_CONTENT,
                                 option::OUTPUT_HEX,
                                 option::OUTPUT_HEX | option::INNER_CONTENT,
                                 option::MIN_CERTSTORE,
                                 option::MIN_CERTSTORE | option::INNER_CONTENT};
    // In DER a length of 127 takes one octet, 128 takes 81 80, 256 takes 82 01 00 and 65536 takes
    // 83 01 00 00. The elements wrapped around the content are longer than it, so they cross these
    // bounds at slightly smaller contents.
    for (const std::size_t size : sizes) {
        const Bytes content = Content(size);
        test::WriteFile(source, content);
        for (const OptionFlags opt : forms) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", opt " << opt);
            ByteBuffer whole;
            ASSERT_EQ(SignBytes(chain_->signer.get(), content, opt, Issuers(), whole), 0u);
            // SignBytes leaves the message binary even when opt asks for text, so the text form is
            // applied here before comparing with the file. The buffer is moved from, which is why
            // a new one is declared for each form.
            const ByteBuffer expected = EncodeOutputForFile(std::move(whole), opt);
            ASSERT_EQ(SignFileTo(chain_->signer.get(), source, destination, opt, Issuers()), 0u);
            const Bytes written = Read(destination);
            // This has to be an ASSERT: std::equal below reads as many bytes from expected as were
            // written, and a longer file would take it past the end of the buffer.
            ASSERT_EQ(written.size(), expected.size());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.data()));
        }
    }
    // Past 16 MiB the lengths take four octets.
    const Bytes big = Content((std::size_t{1} << 24) + 7);
    // The size is 16777223, or 0x01000007, so the content's length is written as 84 01 00 00 07.
    // The content must be attached here, since a detached message does not hold it and its lengths
    // would stay short.
    test::WriteFile(source, big);
    ByteBuffer whole;
    ASSERT_EQ(SignBytes(chain_->signer.get(), big, option::INNER_CONTENT, Issuers(), whole), 0u);
    ASSERT_EQ(SignFileTo(chain_->signer.get(), source, destination, option::INNER_CONTENT, Issuers()), 0u);
    EXPECT_EQ(Read(destination), Bytes(whole.data(), whole.data() + whole.size()));
}

// Three failures are provoked in turn: signing itself, reading the source, and creating the
// output. The first is a returned error code, while the other two are exceptions whose type tells
// a caller which file was at fault.
TEST_F(MessageFilesTest, SigningFailuresLeaveTheDestinationAndTellTheOutputApart)
{
    const std::string source = test::ScratchPath("fail-source.bin");
    const std::string destination = test::ScratchPath("fail-out");
    test::WriteFile(source, Content(300000));
    test::WriteFile(destination, test::BytesOf("earlier"));
    // No key: the platform's error, and the earlier file as it was.
    EXPECT_EQ(SignFileTo(chain_->intermediate.get(), source, destination, option::INNER_CONTENT, Issuers()),
              CRYPT_E_NO_KEY_PROPERTY);
    // The text "earlier" acts as a marker: had the destination been truncated or partly written
    // before signing failed, it would no longer read back whole.
    EXPECT_EQ(Read(destination), test::BytesOf("earlier"));
    // A source that cannot be read is a file failure, not the output's.
    try {
        // The destination is usable here and the source is missing, so the exception must not be
        // an OutputFileFailure. Handlers are tried in order, so that type has to be caught before
        // the more general FileException for the two to be told apart.
        static_cast<void>(SignFileTo(chain_->signer.get(), test::ScratchPath("missing.bin"), destination, 0, Issuers()));
        ADD_FAILURE() << "no failure";
    } catch (const OutputFileFailure&) {
        ADD_FAILURE() << "taken for the output's";
    } catch (const FileException& failure) {
        EXPECT_EQ(failure.lastError(), ERROR_FILE_NOT_FOUND);
    }
    try {
        // Now the source is good and the output's folder is missing, which gives the path error
        // instead of the file error above. An exception of another type is not caught here and
        // fails the test by escaping from it.
        static_cast<void>(SignFileTo(chain_->signer.get(), source, test::ScratchPath("no/folder/out"),
                                     option::INNER_CONTENT, Issuers()));
        ADD_FAILURE() << "no failure";
    } catch (const OutputFileFailure& failure) {
        EXPECT_EQ(failure.lastError(), ERROR_PATH_NOT_FOUND);
    }
    EXPECT_EQ(Read(destination), test::BytesOf("earlier"));
}

// The message bytes of a message file in the form opt wrote it.
Bytes MessageOf(const Bytes& file, OptionFlags opt)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    ByteBuffer decoded;
    // Base64 is tested first, in the order the writer uses: with both output bits set the file is
    // Base64. Reversing the tests would decode such a file wrongly.
    if (opt & option::OUTPUT_BASE64)
        decoded = Base64Decode(text);
    else if (opt & option::OUTPUT_HEX)
        decoded = HexDecode(text);
    else
        return file;
    return Bytes(decoded.data(), decoded.data() + decoded.size());
}

// Two envelopes of one content differ in their bytes, so the file cannot be compared with the
// reference directly. Its size is compared instead, and DecryptBytes, which works in one buffer,
// must recover the content from it.
TEST_F(MessageFilesTest, EncryptFileToOpensAsEncryptBytesDoes)
{
    const std::string source = test::ScratchPath("encrypt-source.bin");
    const std::string destination = test::ScratchPath("encrypt-out");
    const PCCERT_CONTEXT recipients[] = {alice_->certificate.get(), bob_->certificate.get()};
    // Bob is the second recipient, so opening with his store alone shows that the list is used
    // beyond its first entry.
    const CertStorePtr bobsStore = test::StoreOf({bob_});
    // Sizes 7 and 8 lie on either side of an 8-byte block boundary: with PKCS padding in such
    // blocks, 7 bytes fill up to 8, whereas 8 bytes gain a whole extra block and become 16.
    for (const std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{8}, (std::size_t{1} << 20) + 3}) {
        const Bytes content = Content(size);
        test::WriteFile(source, content);
        ByteBuffer whole;
        ASSERT_TRUE(EncryptBytes(recipients, Buffer(content), whole));
        for (const OptionFlags opt : {OptionFlags{0}, option::OUTPUT_BASE64, option::OUTPUT_HEX}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", opt " << opt);
            File input(source, "rb");
            ASSERT_TRUE(EncryptFileTo(recipients, input, destination, opt)) << std::hex << GetLastError();
            // Fresh keys: the same layout and size, and the same plaintext inside.
            const Bytes message = MessageOf(Read(destination), opt);
            EXPECT_EQ(message.size(), whole.size());
            ByteBuffer opened;
            ASSERT_TRUE(DecryptBytes(bobsStore.get(), Buffer(message), opened)) << std::hex << GetLastError();
            EXPECT_EQ(Bytes(opened.data(), opened.data() + opened.size()), content);
        }
    }
}

// A BER message as streaming writers make it: indefinite lengths, the encrypted
// content in pieces.
Bytes StreamedEnvelope(const test::Recipient& recipient, const Bytes& content)
{
    // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets this local copy.
    const unsigned char* der = recipient.der.data();
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(recipient.der.size()));
    STACK_OF(X509)* list = sk_X509_new_null();
    // The stack takes over the certificate without adding a reference, so sk_X509_pop_free at the
    // end releases both and there is no separate X509_free.
    sk_X509_push(list, certificate);
    // The data() of an empty vector may be null, and BIO_new_mem_buf refuses a null buffer even
    // with length 0. This byte supplies a valid address and is never read.
    static const BYTE kNothing = 0;
    const BYTE* bytes = content.empty() ? &kNothing : content.data();
    BIO* in = BIO_new_mem_buf(bytes, static_cast<int>(content.size()));
    // PKCS7_STREAM leaves the message unfinished, and the content is encrypted while
    // i2d_PKCS7_bio_stream writes it out. That call gets a BIO of its own, which starts at the
    // first byte. PKCS7_BINARY keeps line endings in the content from being converted.
    PKCS7* message = PKCS7_encrypt(list, in, EVP_des_ede3_cbc(), PKCS7_BINARY | PKCS7_STREAM);
    BIO* out = BIO_new(BIO_s_mem());
    BIO* again = BIO_new_mem_buf(bytes, static_cast<int>(content.size()));
    EXPECT_EQ(i2d_PKCS7_bio_stream(out, message, again, PKCS7_BINARY | PKCS7_STREAM), 1);
    char* written = nullptr;
    // The pointer obtained here leads into the memory of out, so the bytes are copied into result
    // before that BIO is freed.
    const long length = BIO_get_mem_data(out, &written);
    Bytes result(written, written + length);
    BIO_free(out);
    BIO_free(again);
    BIO_free(in);
    PKCS7_free(message);
    sk_X509_pop_free(list, X509_free);
    return result;
}

// One content is enveloped, presented in several file forms, and must come out the same from each.
// The streamed form has different keys and layout from the DER one, so the plaintext is what they
// have in common.
TEST_F(MessageFilesTest, DecryptFileToIsDecryptBytesForEveryInputForm)
{
    const std::string source = test::ScratchPath("decrypt-source");
    const std::string destination = test::ScratchPath("decrypt-out");
    const CertStorePtr store = test::StoreOf({alice_});
    const PCCERT_CONTEXT recipients[] = {alice_->certificate.get()};
    for (const std::size_t size : {std::size_t{0}, std::size_t{9}, (std::size_t{1} << 20) + 3}) {
        const Bytes content = Content(size);
        ByteBuffer der;
        ASSERT_TRUE(EncryptBytes(recipients, Buffer(content), der));
        const Bytes derBytes(der.data(), der.data() + der.size());
        const std::string base64 = Base64Encode(der);
        std::string lines; // a text cut into lines, as a mail program would
        // At the last line substr stops at the end of the text, so a shorter remainder also gets
        // its line break.
        for (std::size_t at = 0; at < base64.size(); at += 64) lines += base64.substr(at, 64) + "\r\n";
        const std::string hex = HexEncode(der);
        // The fourth case needs the explicit length 5, since its literal begins with a zero byte;
        // "QUJD" behind it is valid Base64 for "ABC" and must not be decoded. The last case sets
        // both input bits over a Base64 file, so Base64 has to take precedence.
        const struct {
            const char* what;
            Bytes file;
            OptionFlags opt;
        } cases[] = {
            {"DER", derBytes, 0},
            {"BER from a streaming writer", StreamedEnvelope(*alice_, content), 0},
            {"Base64", test::BytesOf(base64), option::INPUT_BASE64},
            {"Base64 in lines, then a zero byte and more", test::BytesOf(lines + std::string("\0QUJD", 5)),
             option::INPUT_BASE64},
            {"hexadecimal", test::BytesOf(hex), option::INPUT_HEX},
            {"hexadecimal before Base64's bit", test::BytesOf(base64), option::INPUT_BASE64 | option::INPUT_HEX},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", size " << size);
            test::WriteFile(source, c.file);
            File input(source, "rb");
            ASSERT_TRUE(DecryptFileTo(store.get(), input, destination, c.opt)) << std::hex << GetLastError();
            EXPECT_EQ(Read(destination), content);
            // The plaintext file must be readable and writable by its owner and by nobody else,
            // mode 0600. Comparing for equality also catches a mode that is too narrow.
            EXPECT_EQ(std::filesystem::status(destination).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    }
}

// Each damaged message goes through DecryptBytes first, and the error it leaves is what
// DecryptFileTo must leave too. No error numbers are listed, so the two are held to each other and
// not to fixed values.
TEST_F(MessageFilesTest, DamagedMessagesFailAsInOneBufferAndLeaveTheEarlierFile)
{
    const std::string source = test::ScratchPath("damaged-source");
    const std::string destination = test::ScratchPath("damaged-out");
    const CertStorePtr store = test::StoreOf({alice_});
    const PCCERT_CONTEXT recipients[] = {alice_->certificate.get()};
    ByteBuffer message;
    // 200000 is a multiple of both 8 and 16, so with PKCS padding and either block size the last
    // block consists of padding alone.
    ASSERT_TRUE(EncryptBytes(recipients, Buffer(Content(200000)), message));
    const Bytes whole(message.data(), message.data() + message.size());
    // The list called carol holds bob's certificate. The store has only alice's, so the message is
    // well formed but cannot be opened with it.
    const PCCERT_CONTEXT carol[] = {bob_->certificate.get()};
    ByteBuffer forBob;
    ASSERT_TRUE(EncryptBytes(carol, Buffer(Content(10)), forBob));
    Bytes flipped = whole;
    flipped[flipped.size() - 3] ^= 0x55; // the padding of the last block
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"not a message", test::BytesOf("hello")},
        {"cut in the recipient infos", Bytes(whole.begin(), whole.begin() + 40)},
        {"cut in the content", Bytes(whole.begin(), whole.begin() + 100000)},
        {"cut before the last byte", Bytes(whole.begin(), whole.end() - 1)},
        {"the last block changed", flipped},
        {"for another recipient", Bytes(forBob.data(), forBob.data() + forBob.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer opened;
        ASSERT_FALSE(DecryptBytes(store.get(), Buffer(c.file), opened));
        // The error is saved at once because the file operations that follow may set the last
        // error themselves.
        const DWORD inOneBuffer = GetLastError();
        test::WriteFile(source, c.file);
        test::WriteFile(destination, test::BytesOf("earlier"));
        File input(source, "rb");
        // In the cases cut late or changed in the last block, much of the content can be decrypted
        // before the fault shows. The destination must still hold the earlier text, so output may
        // replace it only after the message has been accepted to its end.
        EXPECT_FALSE(DecryptFileTo(store.get(), input, destination, 0));
        EXPECT_EQ(GetLastError(), inOneBuffer);
        EXPECT_EQ(Read(destination), test::BytesOf("earlier"));
    }
}

TEST_F(MessageFilesTest, FindFileRecipientsNamesWhatFindRecipientsNames)
{
    const std::string source = test::ScratchPath("find-source");
    const CertStorePtr store = test::StoreOf({alice_, bob_});
    // The message lists bob first while the store was given alice first. Comparing the results
    // index by index therefore checks their order as well as their members.
    const PCCERT_CONTEXT both[] = {bob_->certificate.get(), alice_->certificate.get()};
    ByteBuffer message;
    ASSERT_TRUE(EncryptBytes(both, Buffer(Content(5000)), message));
    test::WriteFile(source, Bytes(message.data(), message.data() + message.size()));
    std::vector<CertContextPtr> expected;
    ASSERT_TRUE(FindRecipients(store.get(), message, expected));
    File input(source, "rb");
    std::vector<CertContextPtr> found;
    ASSERT_TRUE(FindFileRecipients(store.get(), input, 0, found)) << std::hex << GetLastError();
    ASSERT_EQ(found.size(), 2u);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(SameCertificate(found[i].get(), expected[i].get()));
    // The same file read again from its start decrypts.
    ASSERT_TRUE(DecryptFileTo(store.get(), input, test::ScratchPath("find-out"), 0));

    // The same File has already been read by two calls. The expected error is the missing
    // certificate, so the message must again be read from its beginning.
    const CertStorePtr nobody = test::StoreOf({});
    EXPECT_FALSE(FindFileRecipients(nobody.get(), input, 0, found));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
}

} // namespace
} // namespace lz
