// Hashes and raw signatures: digests, states, the reversed PKCS#1 value checked by
// OpenSSL and by the openssl command, and the hash of public key information.
#include "tests/support/keys_fixture.h"

#include "platform/base/openssl_handles.h"
#include "tests/support/test_certificates.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/handles.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

using namespace lz::test;

namespace {

// Takes the characters up to the terminating null and leaves the null out, so Text("a") is one
// byte and digests cover the plain text alone.
Bytes Text(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// Reads two digits per byte and ignores a leftover digit: "abc" gives the one byte 0xAB.
Bytes Hex(const std::string& digits)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Asks for the size first and then for the value. Reading the value finishes the hash, so callers
// must add all data beforehand. A failure gives an empty vector, which matches no expected digest.
Bytes HashValue(HCRYPTHASH hash)
{
    DWORD size = 0;
    if (!CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0)) return {};
    Bytes value(size);
    if (!CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0)) return {};
    return value;
}

// Asks for the size, then signs into a buffer of that size and trims it to the length reported. A
// missing key already fails the size call and ends in an empty result. The bytes keep the order of
// the Windows API, least significant first, so callers reverse them before handing them to
// OpenSSL.
Bytes SignHash(HCRYPTHASH hash, DWORD keySpec, DWORD flags = 0)
{
    DWORD size = 0;
    if (!CryptSignHashW(hash, keySpec, nullptr, flags, nullptr, &size)) return {};
    Bytes signature(size);
    if (!CryptSignHashW(hash, keySpec, nullptr, flags, signature.data(), &size)) return {};
    signature.resize(size);
    return signature;
}

class RawSignature : public ::testing::Test {
protected:
    // One pair, made here, serves all tests of the suite. The length sits in the upper 16 bits of
    // the flags, so 1024u << 16 asks for 1024 bits and signatures are 128 bytes long. The
    // container gets a signature pair and no exchange pair, which a test below relies on.
    static void SetUpTestSuite()
    {
        name_ = new std::u16string(FreshContainerName("raw"));
        NewContainerWithKey(*name_, AT_SIGNATURE, 1024u << 16);
    }
    static void TearDownTestSuite()
    {
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, name_->c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        delete name_;
    }
    // Each test opens its own handle to the shared container. A failed ASSERT here makes
    // GoogleTest skip the test body, so the tests use provider_ unchecked.
    void SetUp() override
    {
        ASSERT_TRUE(CryptAcquireContextW(provider_.put(), name_->c_str(), MS_STRONG_PROV_W, PROV_RSA_FULL, 0));
    }
    // Returns the hash unfinished, so a caller may add data, read the value or sign. EXPECT is
    // used because ASSERT returns without a value, which does not compile in a function that must
    // return one.
    lz::HashPtr Hash(ALG_ID algId, const Bytes& data)
    {
        lz::HashPtr hash;
        EXPECT_TRUE(CryptCreateHash(provider_.get(), algId, 0, 0, hash.put())) << std::hex << GetLastError();
        EXPECT_TRUE(CryptHashData(hash.get(), data.data(), static_cast<DWORD>(data.size()), 0));
        return hash;
    }

    static std::u16string* name_;
    lz::ProviderPtr provider_;
};
std::u16string* RawSignature::name_ = nullptr;

TEST_F(RawSignature, HashesGiveTheKnownDigestsAndSizes)
{
    struct Case {
        ALG_ID algId;
        const char* digest;
    };
    const Case cases[] = {
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) {
        // The data goes in as "a" and then "bc", so a right digest of "abc" also shows that the
        // state carries over between calls.
        lz::HashPtr hash = Hash(c.algId, Text("a"));
        ASSERT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("bc"), 2, 0));
        DWORD size = 0;
        DWORD sizeLength = sizeof size;
        ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0));
        // Two hex digits make one byte: the 32 digits of the MD5 case mean a size of 16.
        EXPECT_EQ(size, std::strlen(c.digest) / 2);
        EXPECT_EQ(HashValue(hash.get()), Hex(c.digest)) << c.algId;
        // A finished hash takes no more data.
        EXPECT_FALSE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("x"), 1, 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    }
    for (ALG_ID refused : {ALG_ID{0}, ALG_ID{0x6801}, ALG_ID{0x8001}}) {
        lz::HashPtr hash;
        EXPECT_FALSE(CryptCreateHash(provider_.get(), refused, 0, 0, hash.put()));
        EXPECT_EQ(GetLastError(), NTE_BAD_ALGID) << refused;
    }
}

TEST_F(RawSignature, IsPkcs1OverTheDigestInfoLeastSignificantByteFirst)
{
    const Bytes data = Text("sign me, raw");
    const Bytes publicKeyInfo = ExportedPublicKeyDer(provider_.get(), AT_SIGNATURE);
    PkeyPtr publicKey = PublicKeyOf(publicKeyInfo);
    ASSERT_TRUE(publicKey);
    // OpenSSL is given the message, not the digest, and hashes it anew. A match thus covers the
    // hash, the DigestInfo naming it, the padding and the byte order together.
    for (auto [algId, digest] : {std::pair{CALG_MD5, EVP_md5()}, std::pair{CALG_SHA1, EVP_sha1()}}) {
        lz::HashPtr hash = Hash(algId, data);
        Bytes signature = SignHash(hash.get(), AT_SIGNATURE);
        ASSERT_EQ(signature.size(), 128u);
        // OpenSSL wants the most significant byte first; unreversed, the signature is a different
        // number and does not verify.
        std::reverse(signature.begin(), signature.end());
        lz::EvpMdContextPtr context(EVP_MD_CTX_new());
        ASSERT_TRUE(EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, publicKey.get()));
        EXPECT_EQ(EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()), 1)
            << algId;
    }
}

TEST_F(RawSignature, VerifiesWithTheOpensslCommand)
{
    const Bytes data = Text("checked by a real peer");
    lz::HashPtr hash = Hash(CALG_SHA1, data);
    Bytes digest = HashValue(hash.get());
    Bytes signature = SignHash(hash.get(), AT_SIGNATURE);
    std::reverse(signature.begin(), signature.end());
    const Bytes publicKeyInfo = ExportedPublicKeyDer(provider_.get(), AT_SIGNATURE);
    const std::string key = ScratchPath("raw-public.pem");
    std::FILE* out = std::fopen(key.c_str(), "w");
    std::fputs(PemOf(publicKeyInfo, "PUBLIC KEY").c_str(), out);
    std::fclose(out);
    WriteFile(ScratchPath("raw-digest.bin"), digest);
    WriteFile(ScratchPath("raw-signature.bin"), signature);
    // pkeyutl checks a digest, not the message, hence raw-digest.bin as input. With digest:sha1 it
    // expects the padded block to hold a SHA-1 DigestInfo.
    const CommandResult verified =
        RunCommand("openssl pkeyutl -verify -pubin -inkey " + key + " -in " + ScratchPath("raw-digest.bin") +
                   " -sigfile " + ScratchPath("raw-signature.bin") + " -pkeyopt digest:sha1");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Signature Verified Successfully"), std::string::npos) << verified.output;
}

TEST_F(RawSignature, VerifySignatureTakesTheSameOrderAndRejectsAChange)
{
    const Bytes data = Text("round trip");
    lz::HashPtr signing = Hash(CALG_SHA_256, data);
    Bytes signature = SignHash(signing.get(), AT_SIGNATURE);
    lz::KeyPtr key;
    ASSERT_TRUE(CryptGetUserKey(provider_.get(), AT_SIGNATURE, key.put()));
    lz::HashPtr checking = Hash(CALG_SHA_256, data);
    EXPECT_TRUE(CryptVerifySignatureW(checking.get(), signature.data(), static_cast<DWORD>(signature.size()), key.get(),
                                      nullptr, 0));
    // The bytes are not reversed here, so the first is the least significant. Flipping its lowest
    // bit changes the number by one and keeps the length, so the refusal is about the value, not
    // the size.
    signature[0] ^= 1;
    lz::HashPtr again = Hash(CALG_SHA_256, data);
    EXPECT_FALSE(CryptVerifySignatureW(again.get(), signature.data(), static_cast<DWORD>(signature.size()), key.get(),
                                       nullptr, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);

    // Without the hash's identifier the padding wraps the bare digest.
    lz::HashPtr bare = Hash(CALG_SHA1, data);
    const Bytes digest = HashValue(bare.get());
    Bytes raw = SignHash(bare.get(), AT_SIGNATURE, CRYPT_NOHASHOID);
    std::reverse(raw.begin(), raw.end());
    PkeyPtr publicKey = PublicKeyOf(ExportedPublicKeyDer(provider_.get(), AT_SIGNATURE));
    lz::EvpPkeyContextPtr context(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(context.get()), 1);
    // No digest is set on this context, so OpenSSL compares the unpadded content with the 20
    // digest bytes directly. With a digest set it would expect a DigestInfo and refuse.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_verify(context.get(), raw.data(), raw.size(), digest.data(), digest.size()), 1);
}

TEST_F(RawSignature, TheSizeCallAlreadyNeedsTheKeyAndASmallBufferGetsMoreData)
{
    lz::HashPtr hash = Hash(CALG_SHA1, Text("x"));
    DWORD size = 0;
    EXPECT_FALSE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    BYTE small[16];
    // Offered 16 bytes for a 128-byte signature, the call must fail and still write the needed
    // length back to size.
    size = sizeof small;
    EXPECT_FALSE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, small, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 128u);
    EXPECT_FALSE(CryptSignHashW(0x77, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
}

TEST_F(RawSignature, PublicKeyHashIsTheSha1OfTheWholeInfoAlikeFromContainerAndCertificate)
{
    DWORD size = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(provider_.get(), AT_SIGNATURE, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                         nullptr, &size));
    // The structure and the data its pointers refer to share this one buffer, so it must outlive
    // info.
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.get());
    ASSERT_TRUE(CryptExportPublicKeyInfo(provider_.get(), AT_SIGNATURE, X509_ASN_ENCODING, info, &size));
    EXPECT_STREQ(info->Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_EQ(
        Bytes(info->Algorithm.Parameters.pbData, info->Algorithm.Parameters.pbData + info->Algorithm.Parameters.cbData),
        (Bytes{0x05, 0x00}));

    BYTE fromContainer[20];
    DWORD hashSize = sizeof fromContainer;
    ASSERT_TRUE(CryptHashPublicKeyInfo(0, CALG_SHA1, 0, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info, fromContainer,
                                       &hashSize));
    ASSERT_EQ(hashSize, 20u);
    const Bytes der = ExportedPublicKeyDer(provider_.get(), AT_SIGNATURE);
    BYTE expected[20];
    unsigned int expectedSize = 0;
    // The expected value covers the whole DER structure, algorithm identifier included, and not
    // just the bits of the key.
    EVP_Digest(der.data(), der.size(), expected, &expectedSize, EVP_sha1(), nullptr);
    EXPECT_EQ(Bytes(fromContainer, fromContainer + 20), Bytes(expected, expected + 20));

    PkeyPtr publicKey = PublicKeyOf(der);
    CertificateSpec spec;
    spec.subject = {{"CN", "hash of my key"}};
    spec.issuer = Name{{"CN", "some authority"}};
    spec.key = publicKey.get();
    // The signer is another key than the certified one, so hashing the wrong key of the two would
    // show.
    spec.signer = TestKey(1);
    const Bytes certificateDer = MakeCertificate(spec);
    lz::CertContextPtr certificate(CertCreateCertificateContext(X509_ASN_ENCODING, certificateDer.data(),
                                                                static_cast<DWORD>(certificateDer.size())));
    ASSERT_TRUE(certificate);
    BYTE fromCertificate[20];
    hashSize = sizeof fromCertificate;
    ASSERT_TRUE(CryptHashPublicKeyInfo(0, CALG_SHA1, 0, X509_ASN_ENCODING,
                                       &certificate->pCertInfo->SubjectPublicKeyInfo, fromCertificate, &hashSize));
    EXPECT_EQ(Bytes(fromCertificate, fromCertificate + 20), Bytes(expected, expected + 20));
}

} // namespace
