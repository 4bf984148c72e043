// Enveloped messages: our messages opened by OpenSSL and by us, OpenSSL's opened
// by us, and damaged or hostile ones refused with one error per kind.
#include "tests/support/envelope_fixture.h"

#include "platform/base/openssl_handles.h"
#include "tests/support/store_fixture.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/message_streams.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>

using namespace lz::test;
using lz::CertContextPtr;
using lz::CertStorePtr;

namespace {

// Encrypts, decrypts and sizes enveloped messages through the module's calls and compares the
// outcome with OpenSSL's library and command line. Two recipients with certificates and keys are
// made once for the suite and shared, so a test must not alter them. Most tests build a message
// for one or both, put chosen holders in a store and try to open it. The streaming tests feed the
// same kind of message through source and sink callbacks, which report failure by returning false
// with the last error set.
struct Recipients : ::testing::Test {
    static void SetUpTestSuite()
    {
        // The serials, 2 for alice and 1 for bob, let a test tell from a decoded message which
        // recipient info belongs to whom.
        alice = new Recipient(MakeRecipient("alice", 2, true));
        bob = new Recipient(MakeRecipient("bob", 1));
    }
    static void TearDownTestSuite()
    {
        delete alice;
        delete bob;
    }
    static Recipient* alice;
    static Recipient* bob;
};
Recipient* Recipients::alice = nullptr;
Recipient* Recipients::bob = nullptr;

// The message read in pieces of seven bytes: true with the plaintext, or false
// with the last error.
bool DecryptStreamed(HCERTSTORE store, const Bytes& message, Bytes& plain)
{
    // Position in the message, shared by reference with the source, so each read goes on where the
    // last one ended.
    std::size_t at = 0;
    const lz::MessageSource source = [&](BYTE* into, std::size_t wanted, std::size_t& read) {
        // The smallest of three limits wins, so no read passes the end. A 20-byte message arrives
        // as 7, 7, 6 and then 0 bytes, the zero marking the end. Pieces this small split headers
        // and cipher blocks across reads.
        read = std::min({wanted, message.size() - at, std::size_t{7}});
        std::copy_n(message.data() + at, read, into);
        at += read;
        return true;
    };
    // Emptied first because the sink only appends. When the call fails midway, `plain` may still
    // hold the pieces delivered before the failure.
    plain.clear();
    const lz::MessageSink sink = [&](const BYTE* bytes, std::size_t size) {
        plain.insert(plain.end(), bytes, bytes + size);
        return true;
    };
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
    return lz::DecryptMessageStream(&para, source, sink, nullptr) != FALSE;
}

// A failing command is recorded with its arguments and output, but the test goes on; callers then
// notice a missing or empty result through their own checks.
std::string Openssl(const std::string& arguments)
{
    const CommandResult result = RunCommand("openssl " + arguments);
    EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
    return result.output;
}

using lz::Pkcs7Ptr;

TEST_F(Recipients, EitherRecipientOpensAMessageForBothAndOthersCannot)
{
    const Bytes plain = BytesOf("abc");
    Bytes message;
    ASSERT_TRUE(Encrypt({alice->certificate.get(), bob->certificate.get()}, plain, message)) << std::hex
                                                                                             << GetLastError();
    // Version 0, one recipient info per certificate in list order, des-ede3-cbc.
    const unsigned char* p = message.data();
    // d2i_PKCS7 moves `p` past what it consumed, so comparing it with the end of the message shows
    // that no bytes trail the structure.
    Pkcs7Ptr decoded(d2i_PKCS7(nullptr, &p, static_cast<long>(message.size())));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(p, message.data() + message.size());
    ASSERT_EQ(OBJ_obj2nid(decoded->type), NID_pkcs7_enveloped);
    EXPECT_EQ(ASN1_INTEGER_get(decoded->d.enveloped->version), 0);
    STACK_OF(PKCS7_RECIP_INFO)* infos = decoded->d.enveloped->recipientinfo;
    ASSERT_EQ(sk_PKCS7_RECIP_INFO_num(infos), 2);
    // Recipient infos follow the order of the certificate list: serial 2 is alice, given first,
    // and serial 1 is bob.
    EXPECT_EQ(ASN1_INTEGER_get(sk_PKCS7_RECIP_INFO_value(infos, 0)->issuer_and_serial->serial), 2);
    EXPECT_EQ(ASN1_INTEGER_get(sk_PKCS7_RECIP_INFO_value(infos, 1)->issuer_and_serial->serial), 1);
    EXPECT_EQ(OBJ_obj2nid(decoded->d.enveloped->enc_data->algorithm->algorithm), NID_des_ede3_cbc);
    // A message is DER: encoding the decoded form again gives the same bytes (with
    // one recipient, since OpenSSL would sort a set of several).
    {
        Bytes single;
        ASSERT_TRUE(Encrypt({bob->certificate.get()}, plain, single));
        const unsigned char* q = single.data();
        Pkcs7Ptr again(d2i_PKCS7(nullptr, &q, static_cast<long>(single.size())));
        ASSERT_TRUE(again);
        lz::OpenSslBytes der;
        // The encoder allocates the buffer through `der` and returns its length; both are needed
        // to compare the result with the message.
        const int length = i2d_PKCS7(again.get(), der.put());
        EXPECT_EQ(Bytes(der.get(), der.get() + length), single);
    }

    // Each store holds a single recipient, so a success proves that this holder's own recipient
    // info was found and its key used.
    for (const Recipient* holder : {alice, bob}) {
        CertStorePtr store = StoreOf({holder});
        Bytes opened;
        ASSERT_TRUE(Decrypt(store.get(), message, opened)) << std::hex << GetLastError();
        EXPECT_EQ(opened, plain);
    }
    const Recipient carol = MakeRecipient("carol", 3);
    CertStorePtr others = StoreOf({&carol});
    Bytes opened;
    EXPECT_FALSE(Decrypt(others.get(), message, opened));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
    // The certificate alone, without its key link, is no recipient either.
    CertStorePtr unlinked(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    // Parsing the DER again gives a context without the key link set on alice's own, though the
    // certificate is the same byte for byte.
    CertContextPtr bare = Parse(alice->der);
    ASSERT_TRUE(CertAddCertificateContextToStore(unlinked.get(), bare.get(), CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_FALSE(Decrypt(unlinked.get(), message, opened));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
}

TEST_F(Recipients, OpensslOpensOurMessagesWithEitherKey)
{
    // The pattern runs through all 256 byte values, since 7 is odd, and repeats only every 256
    // bytes; index 37 gives 259, stored as 3. Zeros and line-end bytes occur too, so a text
    // conversion anywhere would show.
    Bytes plain(70000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<BYTE>(i * 7);
    Bytes message;
    ASSERT_TRUE(Encrypt({alice->certificate.get(), bob->certificate.get()}, plain, message));
    const std::string in = ScratchPath("ours.p7m");
    const std::string out = ScratchPath("ours.out");
    WriteFile(in, message);
    EXPECT_NE(Openssl("cms -cmsout -print -inform DER -in " + in).find("des-ede3-cbc"), std::string::npos);
    for (const Recipient* holder : {alice, bob}) {
        // Without this, bob's pass could compare the file alice's pass wrote and succeed although
        // the command produced nothing.
        std::remove(out.c_str());
        Openssl("smime -decrypt -binary -inform DER -in " + in + " -inkey " + holder->keyPem + " -recip " +
                holder->certificatePem + " -out " + out);
        EXPECT_EQ(ReadFile(out), plain);
    }
}

TEST_F(Recipients, OpensOpensslMessagesOfEveryCipherKeyTransportAndIdentifier)
{
    const std::string plainPath = ScratchPath("peer.txt");
    const Bytes plain = BytesOf("a text from a peer, longer than one block of any cipher\n");
    WriteFile(plainPath, plain);
    const std::string messagePath = ScratchPath("peer.p7m");
    // `keyOptions` also chooses the shape of the command. Null means smime, where the certificate
    // is a plain last argument; any string, even an empty one, means cms, where the certificate
    // follows -recip and the options after it apply to that recipient.
    struct Case {
        const char* command;
        const Recipient* recipient;
        const char* keyOptions; // cms only: they follow -recip
    };
    // The rows vary one thing at a time or in pairs: -stream makes OpenSSL write indefinite
    // lengths, -keyid names the recipient by subject key identifier instead of issuer and serial,
    // and the OAEP rows change how the content key is wrapped. Rows that name the legacy provider
    // must name the default one too, because naming a provider explicitly stops the default from
    // loading by itself.
    const Case cases[] = {
        {"smime -encrypt -des3 -binary", bob, nullptr},
        {"smime -encrypt -des3 -binary -stream", alice, nullptr},
        // Old mail clients' ciphers, which only the legacy provider has.
        {"smime -encrypt -des -binary -provider legacy -provider default", bob, nullptr},
        {"smime -encrypt -rc2-40 -binary -provider legacy -provider default", alice, nullptr},
        {"smime -encrypt -rc2-64 -binary -provider legacy -provider default", bob, nullptr},
        {"smime -encrypt -rc2-128 -binary -provider legacy -provider default", alice, nullptr},
        {"cms -encrypt -aes256 -binary", bob, ""},
        {"cms -encrypt -aes128 -binary -stream", bob, ""},
        {"cms -encrypt -aes192 -binary -keyid", alice, ""},
        {"cms -encrypt -aes256 -binary", alice, "-keyopt rsa_padding_mode:oaep"},
        {"cms -encrypt -aes256 -binary -keyid", alice,
         "-keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256 -keyopt rsa_mgf1_md:sha256"},
    };
    // Both recipients are in the store, so the identifier in each message has to lead to the right
    // key.
    CertStorePtr store = StoreOf({alice, bob});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A message left by the previous row would still decrypt to the same text and hide a
        // command that wrote nothing.
        std::remove(messagePath.c_str());
        const std::string recipient = c.keyOptions ? "-recip " + c.recipient->certificatePem + " " + c.keyOptions
                                                   : c.recipient->certificatePem;
        Openssl(std::string(c.command) + " -outform DER -in " + plainPath + " -out " + messagePath + " " + recipient);
        Bytes opened;
        ASSERT_TRUE(Decrypt(store.get(), ReadFile(messagePath), opened)) << std::hex << GetLastError();
        EXPECT_EQ(opened, plain);
    }
}

TEST_F(Recipients, SizesAreExactForEncryptionAndABoundForDecryption)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_DES_EDE3_CBC);
    PCCERT_CONTEXT list[] = {bob->certificate.get()};
    // The lengths lie around the 8-byte block of the cipher: empty, a partial block, one byte
    // short of a block, a whole block, and then larger contents whose DER length fields take more
    // bytes.
    for (std::size_t length : {0u, 1u, 7u, 8u, 200u, 70000u}) {
        const Bytes plain(length, 'x');
        DWORD size = 0;
        ASSERT_TRUE(CryptEncryptMessage(&para, 1, list, plain.data(), static_cast<DWORD>(length), nullptr, &size));
        Bytes message(size);
        // One byte too few must fail with ERROR_MORE_DATA and put the full size back into `small`,
        // so a caller can allocate and try again.
        DWORD small = size - 1;
        EXPECT_FALSE(CryptEncryptMessage(&para, 1, list, plain.data(), static_cast<DWORD>(length), message.data(),
                                         &small));
        EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
        EXPECT_EQ(small, size);
        DWORD written = size;
        ASSERT_TRUE(CryptEncryptMessage(&para, 1, list, plain.data(), static_cast<DWORD>(length), message.data(),
                                        &written));
        EXPECT_EQ(written, size);

        CertStorePtr store = StoreOf({bob});
        HCERTSTORE stores[] = {store.get()};
        CRYPT_DECRYPT_MESSAGE_PARA open{sizeof open, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, stores};
        DWORD bound = 0;
        ASSERT_TRUE(CryptDecryptMessage(&open, message.data(), size, nullptr, &bound, nullptr));
        // Padding adds 1 to 8 bytes, and the size query gives the padded length: 7 bytes give 8, 8
        // give 16 and 200 give 208. The true length is known only after decryption, which is why
        // the buffer is cut to `bound` after the second call.
        EXPECT_EQ(bound, (length / 8 + 1) * 8);
        Bytes opened(bound);
        PCCERT_CONTEXT exchange = nullptr;
        // The same `bound` goes in as the capacity and comes back as the plaintext's length.
        // `exchange` receives the certificate whose key opened the message, and the caller has to
        // free that context.
        ASSERT_TRUE(CryptDecryptMessage(&open, message.data(), size, opened.data(), &bound, &exchange));
        opened.resize(bound);
        EXPECT_EQ(opened, plain);
        ASSERT_NE(exchange, nullptr);
        EXPECT_TRUE(lz::SameCertificate(exchange, bob->certificate.get()));
        CertFreeCertificateContext(exchange);
    }
}

TEST_F(Recipients, AesContentAndThousandsOfRecipientInfos)
{
    // 3000 recipient infos for bob, then one for alice: alice's store opens it.
    std::vector<PCCERT_CONTEXT> list(3000, bob->certificate.get());
    list.push_back(alice->certificate.get());
    const Bytes plain = BytesOf("for the last of many");
    Bytes message;
    // The recipient list repeats one context 3000 times, so the message has 3001 recipient infos,
    // and only the last one matches the store. A search that stopped early, or gave up after the
    // first infos, would fail here.
    ASSERT_TRUE(Encrypt(list, plain, message, szOID_NIST_AES256_CBC));
    CertStorePtr store = StoreOf({alice});
    Bytes opened;
    ASSERT_TRUE(Decrypt(store.get(), message, opened)) << std::hex << GetLastError();
    EXPECT_EQ(opened, plain);
}

TEST_F(Recipients, RefusesBadParametersAlgorithmsAndKeys)
{
    const Bytes plain = BytesOf("abc");
    Bytes message;
    EXPECT_FALSE(Encrypt({bob->certificate.get()}, plain, message, "1.2.840.113549.3.2")); // rc2-cbc
    EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
    // An empty list and a list holding a null certificate are both bad arguments, told apart from
    // the unsupported cipher above by their code.
    EXPECT_FALSE(Encrypt({}, plain, message));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_FALSE(Encrypt({nullptr}, plain, message));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // An elliptic-curve recipient key cannot take a key by RSA transport.
    CertContextPtr curve = Parse(MakeCertificate("curve"));
    // Bob's certificate comes first and is usable, so this shows that one unsuitable recipient
    // refuses the whole message instead of being left out.
    EXPECT_FALSE(Encrypt({bob->certificate.get(), curve.get()}, plain, message));
    EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
}

TEST_F(Recipients, DamagedMessagesFailWithOneErrorPerKindAndLeaveNoPlaintext)
{
    const Bytes plain = BytesOf("the secret of a damaged message");
    Bytes message;
    ASSERT_TRUE(Encrypt({bob->certificate.get()}, plain, message));
    CertStorePtr store = StoreOf({bob});

    // One damaged message with the exact last error expected of it, checked both for the
    // whole-buffer call and for the streamed one.
    struct Case {
        const char* name;
        Bytes bytes;
        DWORD error;
    };
    // The explicit length 5 in the third row is needed because the bytes include a zero, where a
    // string built from a bare literal would end. The cuts are taken from the valid message: its
    // first 20 bytes, and everything but its last 3.
    std::vector<Case> cases = {
        {"empty", {}, CRYPT_E_ASN1_EOD},
        {"garbage", BytesOf("not a message at all"), CRYPT_E_ASN1_BADTAG},
        {"another structure", BytesOf(std::string("\x30\x03\x02\x01\x00", 5)), CRYPT_E_ASN1_BADTAG},
        {"cut in the header", Bytes(message.begin(), message.begin() + 20), CRYPT_E_ASN1_EOD},
        {"cut in the content", Bytes(message.begin(), message.end() - 3), CRYPT_E_ASN1_EOD},
    };
    Bytes wrongKey = message;
    {
        const unsigned char* p = message.data();
        Pkcs7Ptr decoded(d2i_PKCS7(nullptr, &p, static_cast<long>(message.size())));
        ASSERT_TRUE(decoded);
        // The message is decoded only to learn the wrapped key's bytes. Searching for them in the
        // encoding gives their offset, so a single bit can be flipped in the middle of the key
        // while every tag and length stays valid.
        const ASN1_OCTET_STRING* wrapped =
            sk_PKCS7_RECIP_INFO_value(decoded->d.enveloped->recipientinfo, 0)->enc_key;
        const Bytes key(wrapped->data, wrapped->data + wrapped->length);
        const auto at = std::search(message.begin(), message.end(), key.begin(), key.end()) - message.begin();
        wrongKey[static_cast<std::size_t>(at) + key.size() / 2] ^= 0x01;
    }
    // A damaged wrapped key and damaged content expect the same NTE_BAD_DATA, so the error doesn't
    // tell a caller which of the two steps failed. Keep these two codes equal when changing either
    // path.
    cases.push_back({"wrapped key damaged", wrongKey, NTE_BAD_DATA});
    Bytes wrongPadding = message;
    // The encrypted content stands last in the message, so its final byte belongs to the last
    // cipher block. In CBC mode a change there scrambles that whole block on decryption, padding
    // included.
    wrongPadding.back() ^= 0x5A;
    cases.push_back({"content damaged", wrongPadding, NTE_BAD_DATA});
    // The content cipher's identifier (des-ede3-cbc) turned into one no provider has.
    Bytes unknownCipher = message;
    {
        const Bytes des3 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
        const auto at = std::search(unknownCipher.begin(), unknownCipher.end(), des3.begin(), des3.end());
        // Checked before the write below, which would otherwise go past the end of the buffer.
        // Offset 9 is the last of the ten bytes searched for, so the identifier keeps its length
        // and the message still parses.
        ASSERT_NE(at, unknownCipher.end());
        *(at + 9) = 0x63;
    }
    cases.push_back({"unknown content cipher", unknownCipher, CRYPT_E_UNKNOWN_ALGO});
    // A signed-data message is a message of another kind.
    {
        const std::string in = ScratchPath("signed.txt");
        const std::string out = ScratchPath("signed.p7");
        WriteFile(in, plain);
        // The -nodetach option embeds the content, so the message is complete and well formed and
        // can be refused only for its type.
        Openssl("smime -sign -binary -nodetach -outform DER -in " + in + " -signer " + bob->certificatePem +
                " -inkey " + bob->keyPem + " -out " + out);
        cases.push_back({"signed data", ReadFile(out), CRYPT_E_INVALID_MSG_TYPE});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes opened;
        EXPECT_FALSE(Decrypt(store.get(), c.bytes, opened));
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
        // A failed call must not hand back even part of the plaintext: the word searched for lies
        // near the start of the content, in blocks the damage to the last one doesn't touch.
        EXPECT_FALSE(Contains(opened, BytesOf("secret")));
        // Read in pieces, the same error (what the sink got is its owner's to throw away).
        EXPECT_FALSE(DecryptStreamed(store.get(), c.bytes, opened));
        EXPECT_EQ(GetLastError(), c.error) << std::hex << GetLastError();
    }
}

// The streamed calls stop at the first failure of their source or sink, with its
// error, and a source that ends before the size it was given is cut short.
TEST_F(Recipients, StreamedCallsStopWithTheirSourcesAndSinksErrors)
{
    const Bytes plain = BytesOf("streamed content");
    Bytes message;
    ASSERT_TRUE(Encrypt({bob->certificate.get()}, plain, message));
    // The parameters need the address of a plain handle variable, so the handle is released into
    // `store`, and `owned` takes over closing it at the end of the test.
    HCERTSTORE store = StoreOf({bob}).release();
    const CertStorePtr owned(store);
    CRYPT_DECRYPT_MESSAGE_PARA decrypt{sizeof decrypt, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
    CRYPT_ENCRYPT_MESSAGE_PARA encrypt{};
    encrypt.cbSize = sizeof encrypt;
    encrypt.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    encrypt.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_DES_EDE3_CBC);
    const PCCERT_CONTEXT recipients[] = {bob->certificate.get()};

    // Each call gives a source with its own position, starting at the first byte, so one vector
    // can serve several calls. The vector is held by reference and must outlive the source; the
    // position is kept inside the lambda, hence `mutable`.
    auto from = [](const Bytes& bytes) {
        return lz::MessageSource([&bytes, at = std::size_t{0}](BYTE* into, std::size_t wanted, std::size_t& read) mutable {
            read = std::min(wanted, bytes.size() - at);
            std::copy_n(bytes.data() + at, read, into);
            at += read;
            return true;
        });
    };
    // Fails on its first use without delivering anything, so the code seen afterwards can only be
    // the one set here.
    const lz::MessageSource failing = [](BYTE*, std::size_t, std::size_t&) {
        SetLastError(ERROR_IO_DEVICE);
        return false;
    };
    const lz::MessageSink refusing = [](const BYTE*, std::size_t) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    };
    const lz::MessageSink keeping = [](const BYTE*, std::size_t) { return true; };

    EXPECT_FALSE(lz::DecryptMessageStream(&decrypt, failing, keeping, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    // The source is whole and readable here, so the failure comes from the sink alone. The
    // encrypting calls below repeat the same two checks.
    EXPECT_FALSE(lz::DecryptMessageStream(&decrypt, from(message), refusing, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(lz::EncryptMessageStream(&encrypt, 1, recipients, plain.size(), failing, keeping));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_FALSE(lz::EncryptMessageStream(&encrypt, 1, recipients, plain.size(), from(plain), refusing));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // The content is 16 bytes and 17 are announced. The source then reports zero bytes too early,
    // which must end as ERROR_HANDLE_EOF and not as a shorter message.
    EXPECT_FALSE(lz::EncryptMessageStream(&encrypt, 1, recipients, plain.size() + 1, from(plain), keeping));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    // A missing source is refused as a bad argument, with its own code, instead of being called.
    EXPECT_FALSE(lz::EncryptMessageStream(&encrypt, 1, recipients, 1, nullptr, keeping));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));

    std::vector<CertContextPtr> named;
    EXPECT_FALSE(lz::FindMessageRecipients(&decrypt, failing, named));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    // Finding the recipients reads the message through a source as well, passes on that source's
    // error, and returns the store's certificates that the message names: here just bob's.
    ASSERT_TRUE(lz::FindMessageRecipients(&decrypt, from(message), named));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(lz::SameCertificate(named[0].get(), bob->certificate.get()));
}

} // namespace
