// Request information: decoding a request, replacing its key, signing it with a
// container's key pair, and openssl req -verify as the judge.
#include "tests/support/request_attributes.h"
#include "tests/support/keys_fixture.h"

#include "tests/support/test_certificates.h"
#include "platform/crypt/message/object_codec.h"
#include "platform/crypt/errors.h"

#include <cstring>

using namespace lz::test;

namespace {

// Decodes certificate requests, signs request information with a key from a fresh container and
// lets openssl check the result. A request has two layers: Decode opens the signed envelope as
// X509_CERT, and the ToBeSigned bytes inside are then decoded as request information. SignRequest
// goes the other way, from the information to a finished request, and OpensslVerifies writes that
// to a file and judges it. A decoded structure lives in the buffer Decode returns and points into
// it, so the buffer must stay alive as long as the structure is used.
template <typename T> std::unique_ptr<BYTE[]> Decode(LPCSTR type, const Bytes& der, DWORD* error = nullptr)
{
    DWORD size = 0;
    // Bad input is expected to show at the size query, which yields null and the error. A failure
    // after that counts as a test failure.
    if (!CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der.data(), static_cast<DWORD>(der.size()), 0,
                           nullptr, &size)) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    // Raw bytes and not a T, because the data the structure points to follows it in the same block
    // and makes it larger than sizeof(T).
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    EXPECT_TRUE(
        CryptDecodeObject(X509_ASN_ENCODING, type, der.data(), static_cast<DWORD>(der.size()), 0, buffer.get(), &size));
    return buffer;
}

// Copies the bytes, so the result outlives the decoded buffer the blob points into.
Bytes BytesOf(const CRYPT_DATA_BLOB& blob)
{
    return Bytes(blob.pbData, blob.pbData + blob.cbData);
}

Bytes SignRequest(HCRYPTPROV provider, DWORD keySpec, const CERT_REQUEST_INFO& info, const char* algorithm,
                  DWORD* error = nullptr)
{
    CRYPT_ALGORITHM_IDENTIFIER identifier{const_cast<char*>(algorithm), {0, nullptr}};
    DWORD size = 0;
    if (!CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, &info,
                                       &identifier, nullptr, nullptr, &size)) {
        if (error) *error = GetLastError();
        return {};
    }
    Bytes der(size);
    EXPECT_TRUE(CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                              &info, &identifier, nullptr, der.data(), &size));
    // The size told must be exactly the size written, so the request is returned without trimming.
    EXPECT_EQ(size, der.size());
    return der;
}

// openssl checks the signature with the public key inside the request, so status 0 also shows that
// this key and the signing key are a pair. The file stays under `name` for later commands.
CommandResult OpensslVerifies(const Bytes& request, const std::string& name)
{
    const std::string path = ScratchPath(name);
    WriteFile(path, request);
    return RunCommand("openssl req -verify -noout -inform DER -in " + path);
}

class RequestSigning : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The upper 16 bits of the flags give the key length, here 1024 bits, which makes the
        // signatures 128 bytes long. Only the signature key is made, and one test relies on the
        // container having no exchange key.
        provider_ = NewContainerWithKey(FreshContainerName("request"), AT_SIGNATURE, 1024u << 16);
        DWORD size = 0;
        ASSERT_TRUE(CryptExportPublicKeyInfo(provider_.get(), AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size));
        // One block holds the structure and the algorithm and key bytes it points to.
        keyInfo_.reset(new BYTE[size]);
        ASSERT_TRUE(CryptExportPublicKeyInfo(provider_.get(), AT_SIGNATURE, X509_ASN_ENCODING, PublicKey(), &size));
    }
    // Assigning *PublicKey() to a request copies pointers and not the key bytes, so keyInfo_ must
    // outlive the use of that request.
    CERT_PUBLIC_KEY_INFO* PublicKey() { return reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo_.get()); }

    lz::ProviderPtr provider_;
    std::unique_ptr<BYTE[]> keyInfo_;
};

TEST_F(RequestSigning, SignsRequestInformationThatOpensslVerifiesAndThatDecodesBackByteForByte)
{
    Bytes subject = EncodeName({{"CN", "orvak_enroll", V_ASN1_BMPSTRING}});
    // An attribute value goes in already encoded: tag 0x16, length 0x0a, then the ten characters
    // of 5.1.2600.2.
    Bytes version = {0x16, 0x0a, '5', '.', '1', '.', '2', '6', '0', '0', '.', '2'};
    CRYPT_ATTR_BLOB value{static_cast<DWORD>(version.size()), version.data()};
    CRYPT_ATTRIBUTE attribute{const_cast<char*>("1.3.6.1.4.1.311.13.2.3"), 1, &value};
    CERT_REQUEST_INFO info{};
    info.dwVersion = CERT_REQUEST_V1;
    info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    info.SubjectPublicKeyInfo = *PublicKey();
    info.cAttribute = 1;
    info.rgAttribute = &attribute;

    for (const char* algorithm : {szOID_RSA_MD5RSA, szOID_RSA_SHA1RSA, szOID_RSA_SHA256RSA}) {
        const Bytes request = SignRequest(provider_.get(), AT_SIGNATURE, info, algorithm);
        ASSERT_FALSE(request.empty()) << algorithm;
        const CommandResult verified = OpensslVerifies(request, std::string("request-") + algorithm + ".der");
        EXPECT_EQ(verified.status, 0) << algorithm << ": " << verified.output;

        auto signedBuffer = Decode<CERT_SIGNED_CONTENT_INFO>(X509_CERT, request);
        ASSERT_TRUE(signedBuffer);
        const auto* signedContent = reinterpret_cast<CERT_SIGNED_CONTENT_INFO*>(signedBuffer.get());
        EXPECT_STREQ(signedContent->SignatureAlgorithm.pszObjId, algorithm);
        // SignRequest passed no parameters; the encoded algorithm must still carry an explicit
        // NULL, the bytes 05 00.
        EXPECT_EQ(BytesOf(signedContent->SignatureAlgorithm.Parameters), (Bytes{0x05, 0x00}));
        EXPECT_EQ(signedContent->Signature.cbData, 128u);
        EXPECT_EQ(signedContent->Signature.cUnusedBits, 0u);

        auto infoBuffer = Decode<CERT_REQUEST_INFO>(X509_CERT_REQUEST_TO_BE_SIGNED, BytesOf(signedContent->ToBeSigned));
        ASSERT_TRUE(infoBuffer);
        const auto* decoded = reinterpret_cast<CERT_REQUEST_INFO*>(infoBuffer.get());
        EXPECT_EQ(decoded->dwVersion, 0u);
        EXPECT_EQ(BytesOf(decoded->Subject), subject);
        ASSERT_EQ(decoded->cAttribute, 1u);
        EXPECT_STREQ(decoded->rgAttribute[0].pszObjId, "1.3.6.1.4.1.311.13.2.3");
        ASSERT_EQ(decoded->rgAttribute[0].cValue, 1u);
        EXPECT_EQ(BytesOf(decoded->rgAttribute[0].rgValue[0]), version);
        // The two structures point into different buffers, so the keys are compared in their
        // encoded form.
        EXPECT_EQ(lz::EncodePublicKeyInfo(decoded->SubjectPublicKeyInfo), lz::EncodePublicKeyInfo(*PublicKey()));
    }
}

TEST_F(RequestSigning, AnOpensslRequestWithItsKeyReplacedKeepsEverythingElse)
{
    const std::string templatePath = ScratchPath("template.der");
    // -addext gives the template a request attribute, so there is more than a subject to preserve.
    const CommandResult made =
        RunCommand("openssl req -new -newkey rsa:1024 -nodes -keyout " + ScratchPath("template.key") +
                   " -subj '/CN=template/O=Example' -addext 'keyUsage=critical,digitalSignature'"
                   " -outform DER -out " +
                   templatePath);
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes original = ReadFile(templatePath);
    auto signedBuffer = Decode<CERT_SIGNED_CONTENT_INFO>(X509_CERT, original);
    ASSERT_TRUE(signedBuffer);
    const auto* envelope = reinterpret_cast<CERT_SIGNED_CONTENT_INFO*>(signedBuffer.get());
    auto infoBuffer = Decode<CERT_REQUEST_INFO>(X509_CERT_REQUEST_TO_BE_SIGNED, BytesOf(envelope->ToBeSigned));
    ASSERT_TRUE(infoBuffer);
    auto* info = reinterpret_cast<CERT_REQUEST_INFO*>(infoBuffer.get());

    // The decoded information encodes back to exactly the bytes that were signed.
    DWORD size = 0;
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, info, nullptr, &size));
    Bytes reencoded(size);
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, info, reencoded.data(), &size));
    EXPECT_EQ(reencoded, BytesOf(envelope->ToBeSigned));

    // Only the key changes, and it now points into the fixture's buffer; subject and attributes
    // still point into infoBuffer.
    info->SubjectPublicKeyInfo = *PublicKey();
    const Bytes request = SignRequest(provider_.get(), AT_SIGNATURE, *info, envelope->SignatureAlgorithm.pszObjId);
    const CommandResult verified = OpensslVerifies(request, "replaced.der");
    EXPECT_EQ(verified.status, 0) << verified.output;
    // Reads the file OpensslVerifies has just written, so it has to come after that call.
    const CommandResult shown =
        RunCommand("openssl req -noout -subject -inform DER -in " + ScratchPath("replaced.der"));
    EXPECT_NE(shown.output.find("CN = template, O = Example"), std::string::npos) << shown.output;

    auto newBuffer = Decode<CERT_SIGNED_CONTENT_INFO>(X509_CERT, request);
    auto newInfo =
        Decode<CERT_REQUEST_INFO>(X509_CERT_REQUEST_TO_BE_SIGNED,
                                  BytesOf(reinterpret_cast<CERT_SIGNED_CONTENT_INFO*>(newBuffer.get())->ToBeSigned));
    const auto* replaced = reinterpret_cast<CERT_REQUEST_INFO*>(newInfo.get());
    EXPECT_EQ(BytesOf(replaced->Subject), BytesOf(info->Subject));
    ASSERT_EQ(replaced->cAttribute, info->cAttribute);
    // Compares the first value of each attribute. The count check before it keeps the index inside
    // both arrays.
    for (DWORD a = 0; a < info->cAttribute; ++a)
        EXPECT_EQ(BytesOf(replaced->rgAttribute[a].rgValue[0]), BytesOf(info->rgAttribute[a].rgValue[0]));
}

TEST_F(RequestSigning, RefusesUnknownAlgorithmsMissingKeysAndOtherStructures)
{
    Bytes subject = EncodeName({{"CN", "x"}});
    // Zeroed, so the version is 0 and there are no attributes; each refusal below comes from the
    // one argument that is varied.
    CERT_REQUEST_INFO info{};
    info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    info.SubjectPublicKeyInfo = *PublicKey();
    DWORD error = 0;
    EXPECT_TRUE(SignRequest(provider_.get(), AT_SIGNATURE, info, "1.2.840.113549.1.1.99", &error).empty());
    EXPECT_EQ(error, NTE_BAD_ALGID);
    // SetUp made only a signature key, so the container opens but has no key of this kind.
    EXPECT_TRUE(SignRequest(provider_.get(), AT_KEYEXCHANGE, info, szOID_RSA_SHA1RSA, &error).empty());
    EXPECT_EQ(error, NTE_NO_KEY);
    CRYPT_ALGORITHM_IDENTIFIER identifier{const_cast<char*>(szOID_RSA_SHA1RSA), {0, nullptr}};
    DWORD size = 0;
    EXPECT_FALSE(CryptSignAndEncodeCertificate(provider_.get(), AT_SIGNATURE, X509_ASN_ENCODING, LZ_STRUCT_TYPE(99),
                                               &info, &identifier, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Wraps parts that are already encoded in a DER SEQUENCE, in the order given.
Bytes Sequence(const std::vector<Bytes>& parts)
{
    Bytes content;
    for (const Bytes& part : parts)
        for (BYTE byte : part)
            content.push_back(byte);
    Bytes der;
    der.push_back(0x30);
    if (content.size() < 0x80) {
        der.push_back(static_cast<BYTE>(content.size()));
    } else {
        // 0x82 announces two length bytes, high byte first: 600 bytes of content begin with 30 82
        // 02 58. Two bytes reach up to 65535.
        der.push_back(0x82);
        der.push_back(static_cast<BYTE>(content.size() >> 8));
        der.push_back(static_cast<BYTE>(content.size()));
    }
    for (BYTE byte : content)
        der.push_back(byte);
    return der;
}

TEST_F(RequestSigning, TheEnrollmentTemplatesSubjectAndAttributesSurviveDecodingAndEncoding)
{
    const Bytes subject = BytesFromHex("30233121301f060355040313180"
                                  "06f007200760061006b005f0065006e0072006f006c006c");
    const Bytes attributes = BytesFromHex(kEnrollmentAttributesHex);
    // Checks the constant itself, so a damaged copy is noticed here and not as a puzzling decoding
    // error.
    ASSERT_EQ(attributes.size(), 401u);
    // The four fields of request information in their fixed order: version 0, subject, public key,
    // attributes. The key is the fixture's because its private half has to sign the result.
    const Bytes requestInfo =
        Sequence({{0x02, 0x01, 0x00}, subject, lz::EncodePublicKeyInfo(*PublicKey()), attributes});

    auto decoded = Decode<CERT_REQUEST_INFO>(X509_CERT_REQUEST_TO_BE_SIGNED, requestInfo);
    ASSERT_TRUE(decoded);
    const auto* info = reinterpret_cast<CERT_REQUEST_INFO*>(decoded.get());
    ASSERT_EQ(info->cAttribute, 3u);
    EXPECT_STREQ(info->rgAttribute[0].pszObjId, "1.3.6.1.4.1.311.13.2.3");
    EXPECT_STREQ(info->rgAttribute[1].pszObjId, "1.3.6.1.4.1.311.2.1.14");
    EXPECT_STREQ(info->rgAttribute[2].pszObjId, "1.3.6.1.4.1.311.13.2.2");
    DWORD size = 0;
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, info, nullptr, &size));
    Bytes encoded(size);
    ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED, info, encoded.data(), &size));
    // Equality of every byte means that string types, attribute order and lengths must all come
    // through decoding unchanged.
    EXPECT_EQ(encoded, requestInfo);

    const Bytes request = SignRequest(provider_.get(), AT_SIGNATURE, *info, szOID_RSA_MD5RSA);
    // The attributes must stand in the signed request as one unbroken run of the original bytes.
    EXPECT_TRUE(Contains(request, attributes));
    const CommandResult verified = OpensslVerifies(request, "enrollment.der");
    EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST(ObjectDecoding, TellsWhyBytesAreNotTheStructure)
{
    const Bytes certificate = MakeCertificate("decoded");
    struct Case {
        const char* what;
        Bytes bytes;
        LPCSTR type;
        DWORD error;
    };
    // The shortened certificate still announces its full length, hence the end-of-data error. A
    // whole certificate opens with a SEQUENCE just as request information does, but its first
    // element is another SEQUENCE where the version INTEGER is due, hence the tag error.
    const Case cases[] = {
        {"nothing", {}, X509_CERT, CRYPT_E_ASN1_EOD},
        {"an INTEGER", {0x02, 0x01, 0x05}, X509_CERT, CRYPT_E_ASN1_BADTAG},
        {"cut short", Bytes(certificate.begin(), certificate.begin() + 40), X509_CERT, CRYPT_E_ASN1_EOD},
        {"a certificate as request information", certificate, X509_CERT_REQUEST_TO_BE_SIGNED, CRYPT_E_ASN1_BADTAG},
        {"a type without decoder", certificate, LZ_STRUCT_TYPE(99), ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        EXPECT_FALSE(Decode<BYTE>(c.type, c.bytes, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what << std::hex << " got " << error;
    }
    // A certificate is a signed structure too.
    auto decoded = Decode<CERT_SIGNED_CONTENT_INFO>(X509_CERT, certificate);
    ASSERT_TRUE(decoded);
    // 0x30 is the SEQUENCE tag: ToBeSigned keeps its own header, because the signature covers
    // those bytes too.
    EXPECT_EQ(reinterpret_cast<CERT_SIGNED_CONTENT_INFO*>(decoded.get())->ToBeSigned.pbData[0], 0x30);
}

} // namespace
