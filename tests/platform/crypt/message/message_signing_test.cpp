// Signed messages both ways, with the openssl command as the other side: what we
// sign it verifies, and what it signs we verify.
#include "tests/support/signing_fixture.h"

#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/message_signing.h"
#include "platform/crypt/message/message_streams.h"
#include "tests/support/openssl_der.h"
#include "tests/support/test_certificates.h"

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <sys/mman.h>

using namespace lz::test;

namespace {

// Signs messages with the module and checks them with the openssl command, then does the reverse.
// SignPara fills the signing parameters, Sign asks for the size and then produces the message, and
// Verify checks one signer and returns the last error as a value, so the tests can compare codes
// directly. The fixture's signing chain is made once and shared, while peer signers are written to
// scratch files that the commands read. The remaining tests cover streaming, altered messages,
// certificate lookups and large certificate lists.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The result only borrows: it points at the signer, the digest string and the storage of
// `carried`, so all three must outlive it and the vector must not grow afterwards. Taking
// `carried` by non-const reference keeps a temporary from being passed. Fields not set here stay
// zero, which means no attributes.
CRYPT_SIGN_MESSAGE_PARA SignPara(PCCERT_CONTEXT signer, const char* digest, std::vector<PCCERT_CONTEXT>& carried)
{
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = signer;
    para.HashAlgorithm.pszObjId = const_cast<char*>(digest);
    para.cMsgCert = static_cast<DWORD>(carried.size());
    para.rgpMsgCert = carried.data();
    return para;
}

// The signed message, or empty with the last error in `error`.
Bytes Sign(CRYPT_SIGN_MESSAGE_PARA para, const Bytes& content, bool detached, DWORD* error = nullptr)
{
    const BYTE* parts[] = {content.data()};
    const DWORD sizes[] = {static_cast<DWORD>(content.size())};
    DWORD size = 0;
    // The first call passes no buffer and only learns the size. Bad parameters can already fail
    // here, so both calls report their error the same way.
    if (!CryptSignMessage(&para, detached, 1, parts, sizes, nullptr, &size)) {
        if (error) *error = GetLastError();
        return {};
    }
    Bytes message(size);
    if (!CryptSignMessage(&para, detached, 1, parts, sizes, message.data(), &size)) {
        if (error) *error = GetLastError();
        return {};
    }
    // The second call puts the length really written into `size`, and the buffer is cut to it.
    message.resize(size);
    if (error) *error = 0;
    return message;
}

// 0 when signer 0 of the signature verifies over the content, else the last error.
DWORD Verify(const Bytes& signature, const Bytes& content, lz::CertContextPtr* signer = nullptr,
             PFN_CRYPT_GET_SIGNER_CERTIFICATE lookup = nullptr, void* lookupArgument = nullptr, DWORD index = 0)
{
    // A null `lookup` leaves finding the signer's certificate to the call itself; otherwise the
    // callback supplies it and receives `lookupArgument`.
    CRYPT_VERIFY_MESSAGE_PARA para{sizeof(CRYPT_VERIFY_MESSAGE_PARA), kEncoding, 0, lookup, lookupArgument};
    const BYTE* parts[] = {content.data()};
    const DWORD sizes[] = {static_cast<DWORD>(content.size())};
    PCCERT_CONTEXT found = nullptr;
    if (!CryptVerifyDetachedMessageSignature(&para, index, signature.data(), static_cast<DWORD>(signature.size()), 1,
                                             parts, sizes, &found))
        return GetLastError();
    // From here the returned certificate has an owner, so it is freed even when the caller passed
    // no `signer` to receive it.
    lz::CertContextPtr owned(found);
    if (signer) *signer = std::move(owned);
    return 0;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Write(const std::string& name, const Bytes& bytes)
{
    const std::string path = ScratchPath(name);
    WriteFile(path, bytes);
    return path;
}

// Holds one signing chain for all tests of the suite. Tests that need a certificate with a wrong
// or missing key make a second chain, so this one keeps its key link.
class MessageSigning : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chain_ = new SigningChain(MakeSigningChain("Message Signer")); }
    static void TearDownTestSuite()
    {
        delete chain_;
        chain_ = nullptr;
    }
    static SigningChain* chain_;
};
SigningChain* MessageSigning::chain_ = nullptr;

TEST_F(MessageSigning, OpensslVerifiesDetachedAndAttachedMessagesWithTheChainTheyCarry)
{
    std::vector<PCCERT_CONTEXT> carried = {chain_->signer.get(), chain_->intermediate.get()};
    const Bytes content = Text("content signed for openssl\n");
    const std::string contentPath = Write("openssl-content.bin", content);

    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        const Bytes message = Sign(SignPara(chain_->signer.get(), szOID_RSA_MD5, carried), content, detached);
        ASSERT_FALSE(message.empty());
        const std::string messagePath = Write("openssl-signed.p7", message);
        const std::string out = ScratchPath("openssl-out.bin");
        // The -noverify option skips only the check of the certificate chain; the signature is
        // still verified. A detached message lacks the content, so the command gets it from the
        // file.
        const CommandResult verified =
            RunCommand("openssl cms -verify -noverify -binary -inform DER -in " + messagePath +
                       (detached ? " -content " + contentPath : std::string()) + " -out " + out);
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(ReadFile(out), content);

        const CommandResult printed = RunCommand("openssl cms -cmsout -print -inform DER -in " + messagePath);
        EXPECT_NE(printed.output.find("algorithm: md5"), std::string::npos) << printed.output;
        // Without signed attributes the signature covers the content directly, which is why
        // changed content later gives NTE_BAD_SIGNATURE. The text searched for includes the line
        // break and indentation of OpenSSL's printout.
        EXPECT_NE(printed.output.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << printed.output;
        EXPECT_EQ(printed.output.find("eContent: <ABSENT>") != std::string::npos, detached);
        const CommandResult certificates =
            RunCommand("openssl pkcs7 -inform DER -in " + messagePath + " -print_certs -noout");
        // Position 0 means the signer's certificate is printed first, in the order of `carried`.
        // The intermediate must follow somewhere, and the root must be absent because it was never
        // in the list.
        EXPECT_EQ(certificates.output.find("subject=CN = Message Signer"), 0u) << certificates.output;
        EXPECT_NE(certificates.output.find("subject=CN = Signing CA"), std::string::npos);
        EXPECT_EQ(certificates.output.find("subject=CN = Signing Root"), std::string::npos);

        // Our own reading of it: the content only when attached, the certificates in order.
        lz::CryptMessagePtr decoded(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(CryptMsgUpdate(decoded.get(), message.data(), static_cast<DWORD>(message.size()), TRUE));
        DWORD count = 0, size = sizeof count;
        ASSERT_TRUE(CryptMsgGetParam(decoded.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &size));
        EXPECT_EQ(count, 2u);
        size = 0;
        // Asking for the content of a detached message succeeds with size 0; it is not an error.
        ASSERT_TRUE(CryptMsgGetParam(decoded.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
        EXPECT_EQ(size, detached ? 0u : content.size());
        // The content is handed over separately in both passes, so this call has to accept a
        // message that also embeds it.
        EXPECT_EQ(Verify(message, content), 0u);
    }

    // With the root as the only trust anchor, the carried intermediate completes the chain.
    const Bytes message = Sign(SignPara(chain_->signer.get(), szOID_RSA_MD5, carried), content, true);
    const std::string rootPath = Write("signing-root.pem", Text(PemOf(chain_->rootDer, "CERTIFICATE")));
    const CommandResult chained =
        RunCommand("openssl cms -verify -binary -purpose any -inform DER -in " + Write("chained.p7", message) +
                   " -content " + contentPath + " -CAfile " + rootPath + " -out /dev/null");
    EXPECT_EQ(chained.status, 0) << chained.output;
}

TEST_F(MessageSigning, EveryDigestSignsAndVerifiesBothWays)
{
    std::vector<PCCERT_CONTEXT> carried = {chain_->signer.get()};
    const Bytes content = Text("digest table");
    const std::string contentPath = Write("digest-content.bin", content);
    const struct {
        const char* oid;
        const char* name;
    } digests[] = {{szOID_RSA_MD5, "md5"},
                   {szOID_OIWSEC_sha1, "sha1"},
                   {szOID_NIST_sha256, "sha256"},
                   {szOID_NIST_sha384, "sha384"},
                   {szOID_NIST_sha512, "sha512"}};
    // Each digest is checked three ways: by our own verification, against content that differs in
    // one letter, and by the openssl command, whose printout must name the digest that was asked
    // for.
    for (const auto& digest : digests) {
        SCOPED_TRACE(digest.name);
        const Bytes message = Sign(SignPara(chain_->signer.get(), digest.oid, carried), content, true);
        ASSERT_FALSE(message.empty());
        lz::CertContextPtr signer;
        EXPECT_EQ(Verify(message, content, &signer), 0u);
        ASSERT_TRUE(signer);
        EXPECT_TRUE(lz::SameCertificate(signer.get(), chain_->signer.get()));
        EXPECT_EQ(Verify(message, Text("digest tablE")), NTE_BAD_SIGNATURE);
        const std::string messagePath = Write(std::string("digest-") + digest.name + ".p7", message);
        const CommandResult verified = RunCommand("openssl cms -verify -noverify -binary -inform DER -in " +
                                                  messagePath + " -content " + contentPath + " -out /dev/null");
        EXPECT_EQ(verified.status, 0) << verified.output;
        const CommandResult printed = RunCommand("openssl cms -cmsout -print -inform DER -in " + messagePath);
        EXPECT_NE(printed.output.find(std::string("algorithm: ") + digest.name), std::string::npos);
    }
    DWORD error = 0;
    // A digest identifier outside the table must fail with an empty message and its own code
    // instead of falling back to another digest.
    EXPECT_TRUE(Sign(SignPara(chain_->signer.get(), "1.2.840.113549.2.2", carried), content, true, &error).empty());
    EXPECT_EQ(error, CRYPT_E_UNKNOWN_ALGO);
}

TEST_F(MessageSigning, TheSizeQueryNeitherReadsTheContentNorSigns)
{
    std::vector<PCCERT_CONTEXT> carried = {chain_->signer.get()};
    CRYPT_SIGN_MESSAGE_PARA para = SignPara(chain_->signer.get(), szOID_RSA_MD5, carried);
    // Content no one may read: the size must come without touching it.
    const std::size_t pageSize = 2 * 4096;
    // The pages are mapped without any access right, so a single read of them would kill the
    // process; reaching the next line is the proof.
    void* forbidden = mmap(nullptr, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(forbidden, MAP_FAILED);
    const BYTE* parts[] = {static_cast<const BYTE*>(forbidden)};
    const DWORD sizes[] = {static_cast<DWORD>(pageSize)};
    DWORD detachedSize = 0, attachedSize = 0;
    EXPECT_TRUE(CryptSignMessage(&para, TRUE, 1, parts, sizes, nullptr, &detachedSize));
    EXPECT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, nullptr, &attachedSize));
    munmap(forbidden, pageSize);
    // An attached message embeds the 8192 bytes and also needs tags and lengths around them, so it
    // is larger by more than the content.
    EXPECT_GT(attachedSize, detachedSize + pageSize);

    // The size told is the size written; a smaller buffer is refused with the size.
    const Bytes content(pageSize, 0x5a);
    // The sizes array is used again unchanged: this content is also 8192 bytes long, so the size
    // told for the unreadable pages must fit it exactly.
    const BYTE* readable[] = {content.data()};
    Bytes message(detachedSize);
    DWORD size = detachedSize - 1;
    EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, readable, sizes, message.data(), &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, detachedSize);
    // `size` was set back to the full length by the refused call, which makes it the right
    // capacity for this one.
    ASSERT_TRUE(CryptSignMessage(&para, TRUE, 1, readable, sizes, message.data(), &size));
    EXPECT_EQ(size, detachedSize);
    EXPECT_EQ(Verify(message, content), 0u);
}

TEST_F(MessageSigning, SigningFailsWithoutTheCertificatesOwnKeyAndOnBadParameters)
{
    std::vector<PCCERT_CONTEXT> none;
    const Bytes content = Text("x");
    DWORD error = 0;
    // No key link.
    EXPECT_TRUE(Sign(SignPara(chain_->intermediate.get(), szOID_RSA_MD5, none), content, true, &error).empty());
    EXPECT_EQ(error, CRYPT_E_NO_KEY_PROPERTY);

    // A link to a container whose key is not the certificate's.
    SigningChain other = MakeSigningChain("Other Signer");
    // Only the link is changed: the certificate keeps its own public key while the container it
    // now names holds the other signer's. Signing must notice the mismatch, since nobody could
    // verify the result with this certificate.
    ASSERT_TRUE(lz::SetKeyProviderInfo(other.signer.get(), *lz::GetKeyProviderInfo(chain_->signer.get())));
    EXPECT_TRUE(Sign(SignPara(other.signer.get(), szOID_RSA_MD5, none), content, true, &error).empty());
    EXPECT_EQ(error, NTE_BAD_PUBLIC_KEY);

    // The container has gone.
    HCRYPTPROV deleted = 0;
    // With CRYPT_DELETEKEYSET the call removes the container and leaves no usable handle, so there
    // is nothing to release afterwards.
    ASSERT_TRUE(CryptAcquireContextW(&deleted, other.container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
    // A copy of a working link in which only the container name changes, so the missing container
    // is the single reason for the failure.
    lz::KeyProviderInfo gone = *lz::GetKeyProviderInfo(chain_->signer.get());
    gone.containerName = other.container;
    ASSERT_TRUE(lz::SetKeyProviderInfo(other.signer.get(), gone));
    EXPECT_TRUE(Sign(SignPara(other.signer.get(), szOID_RSA_MD5, none), content, true, &error).empty());
    EXPECT_EQ(error, NTE_BAD_KEYSET);

    CRYPT_SIGN_MESSAGE_PARA para = SignPara(chain_->signer.get(), szOID_RSA_MD5, none);
    // Both parts are the same single byte, so together they read "xx", the text verified below.
    const BYTE* parts[] = {content.data(), content.data()};
    const DWORD sizes[] = {1, 1};
    DWORD size = 0;
    // An attached message of two parts, attributes, a wrong structure size.
    EXPECT_FALSE(CryptSignMessage(&para, FALSE, 2, parts, sizes, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // Each wrong field is put back before the next one is tried, so every refusal has exactly one
    // cause.
    para.cAuthAttr = 1;
    EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, parts, sizes, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    para.cAuthAttr = 0;
    para.cbSize = 68;
    EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, parts, sizes, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    // Detached over two parts is the signature of their concatenation.
    para.cbSize = sizeof para;
    ASSERT_TRUE(CryptSignMessage(&para, TRUE, 2, parts, sizes, nullptr, &size));
    Bytes message(size);
    ASSERT_TRUE(CryptSignMessage(&para, TRUE, 2, parts, sizes, message.data(), &size));
    message.resize(size);
    // It carries no certificate, so its signer is found only by a lookup that knows it.
    EXPECT_EQ(Verify(message, Text("xx")), CRYPT_E_NOT_FOUND);
    struct Known {
        // The caller owns the certificate a lookup returns, so it has to be a new reference;
        // returning the argument itself would let Verify free the fixture's signer.
        static PCCERT_CONTEXT Find(void* signer, DWORD, PCERT_INFO, HCERTSTORE)
        {
            return CertDuplicateCertificateContext(static_cast<PCCERT_CONTEXT>(signer));
        }
    };
    EXPECT_EQ(Verify(message, Text("xx"), nullptr, &Known::Find, const_cast<CERT_CONTEXT*>(chain_->signer.get())), 0u);
}

// Signatures made by openssl smime (PKCS#7) and openssl cms, RSA and EC keys, with
// and without authenticated attributes, signers by issuer and serial or by key id.
TEST(PeerSignatures, VerifyAndNameTheirSigner)
{
    // The carriage return is there on purpose: the altered text below differs only in lacking it,
    // so a line-end conversion on either side would be noticed.
    const Bytes content = Text("signed by a peer\r\nsecond line");
    const std::string contentPath = Write("peer-content.bin", content);
    for (const char* algorithm : {"rsa", "ec"}) {
        const std::string name = std::string("peer-") + algorithm;
        // Besides returning the certificate's DER, this leaves the certificate and key files under
        // the scratch names used below.
        const Bytes der = MakePeerSigner(name, algorithm);
        const std::string cert = ScratchPath(name + ".pem"), key = ScratchPath(name + ".key");
        // OpenSSL pairs MD5 with RSA keys only.
        const std::string bare = std::string("openssl smime -sign -noattr -md ") + (algorithm[0] == 'r' ? "md5" : "sha1");
        // `attributes` tells which error altered content must give, and `rsaOnly` skips a command
        // for EC keys. Rows that leave `rsaOnly` out get false.
        const struct {
            std::string command;
            bool attributes;
            bool rsaOnly = false; // OpenSSL's CMS pairs SHA-3 with RSA keys only
        } makers[] = {
            {bare, false},
            {"openssl smime -sign -md sha1", true},
            {"openssl cms -sign -md sha256", true},
            {"openssl cms -sign -md sha384 -keyid", true},
            {"openssl cms -sign -md sha512 -noattr -keyid", false},
            // Digests the module never signs with, which OpenSSL's default provider checks.
            {"openssl cms -sign -md sha224", true},
            {"openssl cms -sign -md sha3-256 -noattr", false, true},
            {"openssl cms -sign -md sha3-512", true, true},
        };
        for (const auto& maker : makers) {
            if (maker.rsaOnly && algorithm[0] != 'r') continue;
            SCOPED_TRACE(name + ": " + maker.command);
            const std::string out = ScratchPath(name + "-peer.p7");
            const CommandResult made = RunCommand(maker.command + " -binary -outform DER -signer " + cert +
                                                  " -inkey " + key + " -in " + contentPath + " -out " + out);
            ASSERT_EQ(made.status, 0) << made.output;
            const Bytes signature = ReadFile(out);
            lz::CertContextPtr signer;
            EXPECT_EQ(Verify(signature, content, &signer), 0u);
            ASSERT_TRUE(signer);
            // The returned signer must be the very certificate the peer signed with, byte for
            // byte, whichever way the message identifies it.
            EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), der);
            // With attributes, the content's digest is compared with the one stored among them,
            // and that comparison fails first. Without them the signature covers the content
            // itself, so the signature check is what fails.
            EXPECT_EQ(Verify(signature, Text("signed by a peer\nsecond line")),
                      maker.attributes ? CRYPT_E_HASH_VALUE : NTE_BAD_SIGNATURE);
        }
    }
}

// Streamed, an attached message needs a key whose signatures have one length: an EC
// certificate is refused before anything is read; a source cut short and a sink
// that refuses stop the call with their errors.
TEST_F(MessageSigning, StreamedSigningStopsWithItsSourcesAndSinksErrors)
{
    const Bytes content = Text("streamed");
    std::vector<PCCERT_CONTEXT> carried;
    CRYPT_SIGN_MESSAGE_PARA para = SignPara(chain_->signer.get(), szOID_RSA_MD5, carried);
    // `read` records whether the source was ever called, and `at` is its position. Both live
    // outside the lambda so the test can reset and inspect them between calls.
    bool read = false;
    std::size_t at = 0;
    const lz::MessageSource source = [&](BYTE* into, std::size_t wanted, std::size_t& got) {
        read = true;
        got = std::min(wanted, content.size() - at);
        std::copy_n(content.data() + at, got, into);
        at += got;
        return true;
    };
    Bytes streamed;
    const lz::MessageSink sink = [&](const BYTE* bytes, std::size_t size) {
        streamed.insert(streamed.end(), bytes, bytes + size);
        return true;
    };
    const lz::MessageSink refusing = [](const BYTE*, std::size_t) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    };
    ASSERT_TRUE(lz::SignMessageStream(&para, FALSE, content.size(), source, sink)) << std::hex << GetLastError();
    // The streamed and the buffered message can be compared byte for byte because this RSA
    // signature is the same each time for the same key and content.
    EXPECT_EQ(streamed, Sign(para, content, false));
    // The source has reached its end, so it is rewound before every further use; otherwise the
    // call would fail for lack of data and not for the reason under test.
    at = 0;
    // Nine bytes are announced and the source has eight, so it ends one byte early.
    EXPECT_FALSE(lz::SignMessageStream(&para, FALSE, content.size() + 1, source, sink));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    at = 0;
    EXPECT_FALSE(lz::SignMessageStream(&para, TRUE, content.size(), source, refusing));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);

    const Bytes ec = MakePeerSigner("stream-ec", "ec");
    const lz::CertContextPtr ecSigner(CertCreateCertificateContext(kEncoding, ec.data(), static_cast<DWORD>(ec.size())));
    para.pSigningCert = ecSigner.get();
    read = false;
    // The EC signer has no key link either, yet the expected code is about the key type, so that
    // must be decided before the key is looked for. `read` staying false shows that the content
    // wasn't touched.
    EXPECT_FALSE(lz::SignMessageStream(&para, FALSE, content.size(), source, sink));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(read);
}

// The signer a message carries becomes a context from the message's own parse, and
// a certificate the process has parsed is not parsed again from its bytes.
TEST(PeerSignatures, ASignerSeenTheFirstTimeIsParsedOnce)
{
    const Bytes content = Text("parsed once");
    const std::string contentPath = Write("once-content.bin", content);
    const Bytes der = MakePeerSigner("once", "rsa");
    const std::string out = ScratchPath("once.p7");
    const CommandResult made = RunCommand("openssl smime -sign -noattr -md md5 -binary -outform DER -signer " +
                                          ScratchPath("once.pem") + " -inkey " + ScratchPath("once.key") + " -in " +
                                          contentPath + " -out " + out);
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes signature = ReadFile(out);

    // Taken after the signer has been made, so only parses caused by the verification can raise
    // it. The certificate is freshly generated, so the process cannot have met it through an
    // earlier test.
    const std::uint64_t parsed = lz::CertificateParseCount();
    lz::CertContextPtr signer;
    ASSERT_EQ(Verify(signature, content, &signer), 0u);
    EXPECT_EQ(lz::CertificateParseCount(), parsed);
    ASSERT_TRUE(signer);
    EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), der);
    EXPECT_EQ(lz::CertificateSubjectText(signer.get()), u"CN=once");
    // The context must be complete although no separate parse was counted: its encoding, subject
    // and public key are all filled in.
    EXPECT_NE(signer->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData, 0u);

    // Asking for a context from the raw bytes now must reuse the known certificate, so the count
    // still stands where it was.
    const lz::CertContextPtr again(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    ASSERT_TRUE(again);
    EXPECT_EQ(lz::CertificateParseCount(), parsed);
    EXPECT_TRUE(lz::SameCertificate(again.get(), signer.get()));
}

TEST(PeerSignatures, AlteredAttributesAndUncheckableSignaturesFail)
{
    const Bytes content = Text("attributes");
    const std::string contentPath = Write("attr-content.bin", content);
    MakePeerSigner("attr-peer", "rsa");
    const std::string out = ScratchPath("attr.p7");
    ASSERT_EQ(RunCommand("openssl cms -sign -md sha256 -binary -outform DER -signer " + ScratchPath("attr-peer.pem") +
                         " -inkey " + ScratchPath("attr-peer.key") + " -in " + contentPath + " -out " + out)
                  .status,
              0);
    const Bytes signature = ReadFile(out);
    // The untouched message must verify first; otherwise the failures below would prove nothing.
    ASSERT_EQ(Verify(signature, content), 0u);

    // One bit of the authenticated attributes flipped: the digest still matches the
    // content, the signature over the attributes no longer does.
    const unsigned char* cursor = signature.data();
    lz::crypt::CmsContentInfoPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
    ASSERT_TRUE(cms);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const unsigned char when[] = "20300101000000Z";
    // A signing time is placed among the signed attributes and the message is encoded again
    // without a new signature. The attribute holding the content's digest stays as it was, so only
    // the signature over the attributes can fail. The length 15 leaves out the literal's closing
    // zero.
    const lz::Asn1StringPtr time(ASN1_GENERALIZEDTIME_new());
    ASN1_STRING_set(time.get(), when, 15);
    ASSERT_EQ(CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, V_ASN1_GENERALIZEDTIME, time.get(), -1), 1);
    const Bytes altered = DerOf(i2d_CMS_ContentInfo, cms.get());
    EXPECT_EQ(Verify(altered, content), NTE_BAD_SIGNATURE);

    // The content type attribute removed: the attributes no longer say what was signed.
    CMS_SignerInfo* typed = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    // Deleting an attribute hands it to the caller, who must free it. The structure still has the
    // added time, so its signature is wrong as well; the expected code shows that a missing
    // attribute is reported before the signature is judged.
    X509_ATTRIBUTE_free(CMS_signed_delete_attr(typed, CMS_signed_get_attr_by_NID(typed, NID_pkcs9_contentType, -1)));
    const Bytes typeless = DerOf(i2d_CMS_ContentInfo, cms.get());
    EXPECT_EQ(Verify(typeless, content), CRYPT_E_AUTH_ATTR_MISSING);

    // A digest only the legacy provider has (MD4) fails, never succeeds.
    ASSERT_EQ(RunCommand("openssl cms -sign -md md4 -provider legacy -provider default -binary -outform DER -signer " +
                         ScratchPath("attr-peer.pem") +
                         " -inkey " + ScratchPath("attr-peer.key") + " -in " + contentPath + " -out " + out)
                  .status,
              0);
    EXPECT_EQ(Verify(ReadFile(out), content), CRYPT_E_UNKNOWN_ALGO);
}

TEST(PeerSignatures, BadMessagesFailWithTheirOwnErrors)
{
    const Bytes content = Text("bad input");
    const std::string contentPath = Write("bad-content.bin", content);
    MakePeerSigner("bad-peer", "ec");
    const std::string cert = ScratchPath("bad-peer.pem"), key = ScratchPath("bad-peer.key");
    const std::string out = ScratchPath("bad.p7");
    // With -nocerts the message names its signer but doesn't carry the certificate, and no lookup
    // is given, so there is no key to check with.
    ASSERT_EQ(RunCommand("openssl cms -sign -nocerts -binary -outform DER -signer " + cert + " -inkey " + key +
                         " -in " + contentPath + " -out " + out)
                  .status,
              0);
    EXPECT_EQ(Verify(ReadFile(out), content), CRYPT_E_NOT_FOUND);

    ASSERT_EQ(RunCommand("openssl cms -sign -binary -outform DER -signer " + cert + " -inkey " + key + " -in " +
                         contentPath + " -out " + out)
                  .status,
              0);
    const Bytes good = ReadFile(out);
    // The message has one signer, at index 0, so index 1 is past the end and is reported as a
    // missing signer, not as a bad signature.
    EXPECT_EQ(Verify(good, content, nullptr, nullptr, nullptr, 1), CRYPT_E_NO_SIGNER);
    EXPECT_EQ(Verify({}, content), CRYPT_E_ASN1_EOD);
    EXPECT_EQ(Verify(Bytes(good.begin(), good.begin() + good.size() / 2), content), CRYPT_E_ASN1_EOD);
    EXPECT_EQ(Verify(Text("garbage, not a message"), content), CRYPT_E_ASN1_BADTAG);

    // Overwrites the scratch file; `good` was read into memory before and is still used below.
    ASSERT_EQ(RunCommand("openssl cms -encrypt -aes128 -binary -outform DER -in " + contentPath + " -out " + out +
                         " " + cert)
                  .status,
              0);
    EXPECT_EQ(Verify(ReadFile(out), content), CRYPT_E_UNEXPECTED_MSG_TYPE);

    // A lookup that finds nothing decides the error; one that finds a certificate
    // decides whose key checks the signature.
    struct Lookup {
        // Counts its calls and returns the configured certificate, or fails when there is none. It
        // is passed through the callback's untyped argument, so one static function serves both
        // cases.
        int calls = 0;
        PCCERT_CONTEXT answer = nullptr;
        static PCCERT_CONTEXT Find(void* argument, DWORD, PCERT_INFO id, HCERTSTORE store)
        {
            auto* self = static_cast<Lookup*>(argument);
            ++self->calls;
            // Checked on every call: the lookup receives a store and an identifier with a nonempty
            // issuer, which is what a real lookup would search by.
            EXPECT_TRUE(store);
            EXPECT_GT(id->Issuer.cbData, 0u);
            if (!self->answer) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            return CertDuplicateCertificateContext(self->answer);
        }
    } refusing;
    // The message does carry the right certificate, yet the refusal is final: the lookup's own
    // error comes back, after a single call, without falling back to the carried one.
    EXPECT_EQ(Verify(good, content, nullptr, &Lookup::Find, &refusing), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(refusing.calls, 1);
    const Bytes strangerDer = MakeCertificate("stranger");
    lz::CertContextPtr stranger(CertCreateCertificateContext(kEncoding, strangerDer.data(),
                                                             static_cast<DWORD>(strangerDer.size())));
    Lookup wrong{0, stranger.get()};
    // The lookup's answer is taken as the signer even though it does not match the message, so the
    // signature is checked with a stranger's key and fails.
    EXPECT_EQ(Verify(good, content, nullptr, &Lookup::Find, &wrong), NTE_BAD_SIGNATURE);
}

// A message that carries thousands of certificates still verifies, and quickly.
TEST_F(MessageSigning, AMessageWithThousandsOfCertificatesVerifies)
{
    std::vector<Bytes> ders;
    std::vector<lz::CertContextPtr> owned;
    // The raw pointers here borrow from `owned`, which has to live until the message is signed.
    // The real signer comes first, followed by 3000 fillers.
    std::vector<PCCERT_CONTEXT> carried = {chain_->signer.get()};
    for (int i = 0; i < 3000; ++i) {
        CertificateSpec spec;
        spec.subject = {{"CN", "filler " + std::to_string(i)}};
        // The last two bytes hold the counter, so every filler has its own serial: 300 becomes 1,
        // 1, 44. The leading 1 keeps the number positive and its length at three bytes.
        spec.serial = {1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        ders.push_back(MakeCertificate(spec));
        owned.emplace_back(
            CertCreateCertificateContext(kEncoding, ders.back().data(), static_cast<DWORD>(ders.back().size())));
        carried.push_back(owned.back().get());
    }
    const Bytes content = Text("crowded");
    const Bytes message = Sign(SignPara(chain_->signer.get(), szOID_NIST_sha256, carried), content, true);
    ASSERT_FALSE(message.empty());
    lz::CertContextPtr signer;
    EXPECT_EQ(Verify(message, content, &signer), 0u);
    // Besides verifying, the call must pick the real signer out of the 3001 carried certificates.
    EXPECT_TRUE(signer && lz::SameCertificate(signer.get(), chain_->signer.get()));
}

} // namespace
