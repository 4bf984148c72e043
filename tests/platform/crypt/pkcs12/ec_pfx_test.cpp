// Elliptic-curve keys in PKCS#12 files from openssl and Java's keytool: the password
// check, the import as pairs of their own kind, the export that openssl reads again,
// what such a key refuses to do, and the keys that are refused whole (DSA, curves
// the provider does not keep).
#include "tests/support/pfx_fixture.h"

#include "platform/crypt/crypt.h"
#include "platform/crypt/message/message_signing.h"
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/key_decrypt.h"
#include "tests/support/store_fixture.h"

#include <openssl/x509.h>

using namespace lz::test;

namespace {

// A nonzero exit status is recorded as a failure with the command and its output, but the test
// goes on and gets whatever text came back. For a pipeline the shell reports the status of its
// last command, so a failure further left shows up only through missing text.
std::string Shell(const std::string& command)
{
    const CommandResult result = RunCommand(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

// A file made by a tool: the command writes OUT with the password "secret".
struct FileCase {
    const char* name;
    // KEY, CERT and OUT are placeholders that Made() replaces as plain text wherever they occur,
    // so a command must not hold those capitals for another purpose.
    const char* command;
    // Expected size in the container summary, and also part of the name of the exported file.
    DWORD bits;
    const char* curve; // as openssl prints it
};

// The curve column follows openssl's own naming, which is why keytool's secp256r1 row expects
// prime256v1. The first row is also used by RefuseWhatOnlyRsaDoes, which has no keytool check, so
// it has to stay an elliptic-curve file that openssl alone can make.
const FileCase kFiles[] = {
    {"openssl P-256",
     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout KEY -subj /CN=ec -days 30 -out CERT"
     " 2>/dev/null && openssl pkcs12 -export -inkey KEY -in CERT -passout pass:secret -out OUT",
     256, "prime256v1"},
    {"openssl P-384 legacy",
     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout KEY -subj /CN=ec -days 30 -out CERT"
     " 2>/dev/null && openssl pkcs12 -export -legacy -inkey KEY -in CERT -passout pass:secret -out OUT",
     384, "secp384r1"},
    {"openssl P-521",
     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-521 -nodes -keyout KEY -subj /CN=ec -days 30 -out CERT"
     " 2>/dev/null && openssl pkcs12 -export -inkey KEY -in CERT -passout pass:secret -out OUT",
     521, "secp521r1"},
    {"keytool P-256", "keytool -genkeypair -keystore OUT -storetype PKCS12 -storepass secret -keyalg EC -groupname "
                      "secp256r1 -dname CN=ec -alias ec -validity 30",
     256, "prime256v1"},
    {"keytool P-384", "keytool -genkeypair -keystore OUT -storetype PKCS12 -storepass secret -keyalg EC -groupname "
                      "secp384r1 -dname CN=ec -alias ec -validity 30",
     384, "secp384r1"},
};

// Builds a fresh PKCS#12 file from one row and returns its path. The first call, for example,
// turns "-keyout KEY" into a path ending in ec-1.key and returns the one ending in ec-1.p12.
std::string Made(const FileCase& c)
{
    // Gives each call in this process its own base name. keytool refuses to generate a pair under
    // an alias that the keystore already holds, so a reused path would fail.
    static int counter = 0;
    const std::string base = ScratchPath("ec-" + std::to_string(++counter));
    std::string command = c.command;
    // The inner search resumes behind the inserted path; starting again at the same place would
    // loop forever on a path that itself contains the placeholder. KEY occurs twice in the openssl
    // rows and both get the same file, while the keytool rows hold just OUT.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"KEY", base + ".key"},
                                   {"CERT", base + ".pem"}, {"OUT", base + ".p12"}})
        for (auto at = command.find(from); at != std::string::npos; at = command.find(from, at + to.size()))
            command.replace(at, from.size(), to);
    Shell(command);
    return base + ".p12";
}

// Nothing runs after PFXVerifyPassword here, so the caller can read GetLastError() straight after
// a FALSE.
BOOL CheckPassword(const Bytes& bytes, const char16_t* password)
{
    CRYPT_DATA_BLOB blob = lz::AsBlob(bytes);
    return PFXVerifyPassword(&blob, password, 0);
}

class EcFiles : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        // The prefix of the row's name decides whether the tool is needed, so a new keytool row
        // must begin with "keytool". Skipping in SetUp keeps the test body from running.
        if (std::string(GetParam().name).starts_with("keytool") && RunCommand("command -v keytool").status != 0)
            GTEST_SKIP() << "no keytool (default-jre-headless)";
    }
};

TEST_P(EcFiles, CheckImportAndExportAgain)
{
    const FileCase& c = GetParam();
    const Bytes file = ReadFile(Made(c));
    EXPECT_TRUE(CheckPassword(file, u"secret"));
    EXPECT_FALSE(CheckPassword(file, u"wrong"));
    // Has to follow the failed check directly, before another call can replace the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PASSWORD));

    CRYPT_DATA_BLOB blob = lz::AsBlob(file);
    // The exportable flag is needed for the second half of the test. Without it the export below,
    // which does not ask for a report on locked keys, would leave the key out and openssl would
    // find none to print.
    const lz::CertStorePtr imported(PFXImportCertStore(&blob, u"secret", CRYPT_EXPORTABLE));
    ASSERT_TRUE(imported) << std::hex << GetLastError();
    const auto certificates = CertificatesOf(imported.get());
    ASSERT_EQ(certificates.size(), 1u);
    const std::optional<lz::CertificateKey> key = lz::CertificatePrivateKey(certificates[0].get());
    ASSERT_TRUE(key) << std::hex << GetLastError();
    EXPECT_EQ(EVP_PKEY_get_base_id(key->key.get()), EVP_PKEY_EC);

    // The container lists the pair as an elliptic-curve one without opening it.
    const auto link = lz::GetKeyProviderInfo(certificates[0].get());
    ASSERT_TRUE(link);
    // The expectations in the loop run only for a matching name, so this flag catches the case
    // where the linked container is not listed at all.
    bool listed = false;
    for (const lz::KeyContainerSummary& summary : lz::KeyContainerSummaries(false))
        if (summary.name == link->containerName) {
            // Fatal, because the next lines index the first pair.
            ASSERT_EQ(summary.keyPairs.size(), 1u);
            EXPECT_TRUE(summary.keyPairs[0].ellipticCurve);
            EXPECT_EQ(summary.keyPairs[0].bits, c.bits);
            listed = true;
        }
    EXPECT_TRUE(listed);
    // The names come from the certificate's link, so this also shows that the link leads to a
    // container that opens and holds a pair under that key spec.
    lz::ProviderPtr provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.put(), link->containerName.c_str(), link->providerName.c_str(),
                                     link->providerType, 0));
    lz::KeyPtr pair;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), link->keySpec, pair.put()));
    DWORD algId = 0, size = sizeof algId;
    ASSERT_TRUE(CryptGetKeyParam(pair.get(), KP_ALGID, reinterpret_cast<BYTE*>(&algId), &size, 0));
    EXPECT_EQ(algId, CALG_ECDH);

    // Exported again, openssl reads the key of the same curve and the certificate.
    CRYPT_DATA_BLOB out{0, nullptr};
    // With a null buffer the call only reports the size needed; the second call below fills the
    // buffer.
    ASSERT_TRUE(PFXExportCertStoreEx(imported.get(), &out, u"again", nullptr, EXPORT_PRIVATE_KEYS | REPORT_NO_PRIVATE_KEY))
        << std::hex << GetLastError();
    Bytes exported(out.cbData);
    out.pbData = exported.data();
    ASSERT_TRUE(PFXExportCertStoreEx(imported.get(), &out, u"again", nullptr, EXPORT_PRIVATE_KEYS | REPORT_NO_PRIVATE_KEY));
    // The second call sets cbData to what it wrote, so any spare room is cut off before the file
    // is saved.
    exported.resize(out.cbData);
    // Rows with the same key size share a name, as both P-256 rows do with again-256.p12; each
    // writes the file before reading it.
    const std::string path = ScratchPath(std::string("again-") + std::to_string(c.bits) + ".p12");
    WriteFile(path, exported);
    // With -nodes the key leaves the first command unencrypted, so the second can read it from the
    // pipe without asking for a passphrase. The status Shell checks is that of openssl pkey, which
    // fails when no key arrives.
    const std::string text =
        Shell("openssl pkcs12 -in '" + path + "' -passin pass:again -nodes | openssl pkey -noout -text 2>&1");
    EXPECT_NE(text.find(c.curve), std::string::npos) << text;
    // Looks for the subject line that openssl prints with the certificate, including its spaces
    // around the equals sign.
    EXPECT_NE(Shell("openssl pkcs12 -in '" + path + "' -passin pass:again -nokeys").find("subject=CN = ec"),
              std::string::npos);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "openssl P-384
// legacy" becomes openssl_P_384_legacy. Two rows whose names differ only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Tools, EcFiles, ::testing::ValuesIn(kFiles), [](const auto& test) {
    std::string name = test.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// PKCS#1 signatures, RSA blobs and key transport are RSA's: an elliptic-curve pair
// refuses each with NTE_BAD_ALGID, and makes no signature of another kind.
TEST(EcPairs, RefuseWhatOnlyRsaDoes)
{
    const Bytes file = ReadFile(Made(kFiles[0]));
    CRYPT_DATA_BLOB blob = lz::AsBlob(file);
    const lz::CertStorePtr imported(PFXImportCertStore(&blob, u"secret", CRYPT_EXPORTABLE));
    ASSERT_TRUE(imported);
    auto certificates = CertificatesOf(imported.get());
    ASSERT_FALSE(certificates.empty());
    const lz::CertContextPtr& certificate = certificates[0];
    HCRYPTPROV acquired = 0;
    DWORD keySpec = 0;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(certificate.get(), 0, nullptr, &acquired, &keySpec, nullptr));
    // Takes over the raw handle, so that a failed ASSERT further down still releases it.
    lz::ProviderPtr provider(acquired);

    lz::HashPtr hash;
    ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, hash.put()));
    DWORD size = 0;
    // This is only the size query, with no buffer and no data hashed. The refusal must come here
    // already, so that a caller using the two-call pattern learns it before allocating anything.
    EXPECT_FALSE(CryptSignHashW(hash.get(), keySpec, nullptr, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));

    lz::KeyPtr pair;
    ASSERT_TRUE(CryptGetUserKey(provider.get(), keySpec, pair.put()));
    EXPECT_FALSE(CryptExportKey(pair.get(), 0, PUBLICKEYBLOB, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    // The contents do not matter: the error must name the algorithm, not a bad ciphertext.
    BYTE wrapped[64] = {1};
    // Set again because the earlier calls used the same variable as an output size.
    size = sizeof wrapped;
    EXPECT_FALSE(CryptDecrypt(pair.get(), 0, TRUE, 0, wrapped, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));

    // The module's signed messages (MD5, PKCS#1) cannot be made with it.
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = certificate.get();
    // The structure takes a non-const pointer although the constant is only read, hence the cast.
    para.HashAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_MD5);
    const BYTE content[] = {'a', 'b', 'c'};
    const BYTE* parts[] = {content};
    // Runs parallel to parts: one entry for each piece of content, with the count 1 passed in the
    // call.
    const DWORD sizes[] = {sizeof content};
    DWORD signedSize = 0;
    EXPECT_FALSE(CryptSignMessage(&para, TRUE, 1, parts, sizes, nullptr, &signedSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
}

// The password check rests on the file's MAC, not on the kind of key inside. The right password
// must therefore pass while the import fails with NTE_BAD_ALGID, an error that a caller can tell
// from a wrong password.
TEST(EcPairs, DsaKeysAndOtherCurvesAreRefusedWholeButTheirPasswordChecks)
{
    const std::string base = ScratchPath("refused");
    const struct {
        const char* name;
        std::string key;
    } cases[] = {
        {"DSA", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out " + base +
                    "-dsa.param && openssl genpkey -paramfile " + base + "-dsa.param -out KEY"},
        {"secp256k1", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out KEY"},
    };
    // Taken before the loop, so the comparison at the end covers both kinds of key together.
    const std::size_t before = ContainerCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = base + "-" + c.name + ".key";
        std::string command = c.key;
        // Only the first KEY is replaced, so each command may hold the placeholder once. The DSA
        // command first writes a parameter file and names the key only in its second half.
        command.replace(command.find("KEY"), 3, key);
        Shell(command + " 2>&1");
        Shell("openssl req -x509 -new -key " + key + " -subj /CN=refused -days 30 -out " + base + ".pem 2>&1");
        Shell("openssl pkcs12 -export -inkey " + key + " -in " + base + ".pem -passout pass:secret -out " + base +
              ".p12");
        const Bytes file = ReadFile(base + ".p12");
        EXPECT_TRUE(CheckPassword(file, u"secret")) << std::hex << GetLastError();
        CRYPT_DATA_BLOB blob = lz::AsBlob(file);
        // The temporary owner closes a store that is returned against expectation; a refusal
        // leaves it empty.
        EXPECT_FALSE(lz::CertStorePtr(PFXImportCertStore(&blob, u"secret", CRYPT_EXPORTABLE)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    }
    // Refused whole means that no key container stays behind from an import that stopped halfway.
    EXPECT_EQ(ContainerCount(), before);
}

} // namespace
