// openssl as the peer of an enrollment: it verifies the request, signs it as an
// authority, wraps the chain as the reply, and verifies a raw signature made
// with the enrolled key pair under the issued certificate.
#include "enroll_fixture.h"

#include "src/control/control.h"
#include "src/foundation/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lz::test {
namespace {

namespace fs = std::filesystem;

// A working folder inside the test profile; the commands run in it.
class OpensslPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        folder_ = fs::path(profile ? profile : fs::temp_directory_path().string()) /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }

    // Runs the shell command in the folder; true when it succeeds.
    bool Run(const std::string& command) const
    {
        const std::string line = "cd '" + folder_.string() + "' && (" + command + ") >>log.txt 2>&1";
        return std::system(line.c_str()) == 0;
    }
    std::string Log() const { return Text("log.txt"); }

    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    void Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Text(const std::string& name) const
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Bytes Read(const std::string& name) const
    {
        const std::string text = Text(name);
        return Bytes(text.begin(), text.end());
    }

    fs::path folder_;
};

// A request as a PEM block, its Base64 in lines of 64 characters.
std::string RequestPem(const std::u16string& base64)
{
    const std::string text = Utf16ToUtf8(base64);
    std::string pem = "-----BEGIN CERTIFICATE REQUEST-----\n";
    for (std::size_t at = 0; at < text.size(); at += 64)
        pem += text.substr(at, 64) + "\n";
    return pem + "-----END CERTIFICATE REQUEST-----\n";
}

TEST_F(OpensslPeer, RequestIsVerifiedSignedAndItsReplyInstalled)
{
    const ComPtr<CertEnroll> enroll = NewEnroll();
    Bstr request;
    ASSERT_EQ(enroll->createPKCS10(nullptr, nullptr, request.out()), S_OK) << Utf16ToUtf8(ErrorDescription());
    Write("request.pem", RequestPem(std::u16string(request.view())));
    ASSERT_TRUE(Run("openssl req -in request.pem -noout -verify")) << Log();

    // The attributes reach openssl byte for byte.
    ASSERT_TRUE(Run("openssl req -in request.pem -outform DER -out request.der")) << Log();
    const Bytes der = Read("request.der");
    const ByteBuffer returned = Base64Decode(Utf16ToUtf8(request.view()));
    EXPECT_EQ(der, Bytes(returned.data(), returned.data() + returned.size()));

    // A root and an intermediate authority made by openssl sign it.
    Write("ca.ext", "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n");
    ASSERT_TRUE(Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj '/CN=Interop Root' "
                    "-days 30 -out root.pem"))
        << Log();
    ASSERT_TRUE(Run("openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Interop CA' -out ca.csr &&"
                    " openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30"
                    " -extfile ca.ext -extensions ca -out ca.pem"))
        << Log();
    ASSERT_TRUE(Run("openssl x509 -req -in request.pem -CA ca.pem -CAkey ca.key -set_serial 77 -days 30 "
                    "-out issued.pem && openssl x509 -in issued.pem -outform DER -out issued.der"))
        << Log();
    ASSERT_TRUE(Run("openssl crl2pkcs7 -nocrl -certfile issued.pem -certfile ca.pem -certfile root.pem "
                    "-outform DER -out reply.p7b"))
        << Log();
    ASSERT_TRUE(Run("openssl x509 -in ca.pem -outform DER -out ca.der && "
                    "openssl x509 -in root.pem -outform DER -out root.der"))
        << Log();

    // The reply, as Base64 in lines as an authority's page hands it over.
    const std::string reply = Base64Encode(Read("reply.p7b"));
    std::string lines;
    for (std::size_t at = 0; at < reply.size(); at += 76)
        lines += reply.substr(at, 76) + "\r\n";
    ASSERT_EQ(enroll->acceptPKCS7(Bstr(Utf8ToUtf16(lines)).get()), S_OK) << Utf16ToUtf8(ErrorDescription());

    const Bytes issued = Read("issued.der");
    const std::optional<KeyProviderInfo> link = StoredLink(u"My", issued);
    ASSERT_TRUE(link);
    Bstr container;
    ASSERT_EQ(enroll->get_ContainerName(container.out()), S_OK);
    EXPECT_EQ(link->containerName, container.view());
    EXPECT_TRUE(StoreHolds(u"Ca", Read("ca.der")));
    EXPECT_TRUE(StoreHolds(u"Root", Read("root.der")));
    EXPECT_FALSE(RecordExists(RecordHash(RequestPublicKey(der))));

    // A raw signature with the enrolled key verifies under the issued certificate.
    ComPtr<Control> control;
    ASSERT_EQ(MakeObject<Control>(control), S_OK);
    Bstr provider;
    ASSERT_EQ(enroll->get_ProviderName(provider.out()), S_OK);
    const std::string message = "raw signature for openssl";
    Write("message.txt", message);
    for (const auto& [algorithm, digest] : {std::pair{ALG_MD5, "md5"}, std::pair{ALG_SHA1, "sha1"}}) {
        Bstr signature;
        ASSERT_EQ(control->SignMessageByKey(provider.get(), container.get(), algorithm,
                                            Bstr(Utf8ToUtf16(message)).get(), OPTION(4), PROV_RSA_FULL, AT_SIGNATURE,
                                            signature.out()),
                  S_OK);
        const ByteBuffer raw = Base64Decode(Utf16ToUtf8(signature.view()));
        Write("signature.bin", Bytes(raw.data(), raw.data() + raw.size()));
        EXPECT_TRUE(Run(std::string("openssl dgst -") + digest +
                        " -binary -out digest.bin message.txt && "
                        "openssl pkeyutl -verify -certin -inkey issued.pem -sigfile signature.bin -in digest.bin "
                        "-pkeyopt digest:" +
                        digest))
            << digest << "\n"
            << Log();
    }
}

} // namespace
} // namespace lz::test
