// PKCS#12 export and import: OpenSSL as the peer both ways, exportability kept
// with the key, wrong and empty passwords, and damaged or oversized files.
#include "tests/support/pfx_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container_link.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_certificates.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace lz::test;

namespace {

// Each call makes a new memory store with just this certificate, so an export from it covers one
// certificate and, if it is linked, that one's key.
lz::CertStorePtr StoreWith(PCCERT_CONTEXT certificate)
{
    lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    EXPECT_TRUE(CertAddCertificateContextToStore(store.get(), certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    return store;
}

// Turns every missing key into an error instead of a file without it: a key that may not leave
// gives NTE_BAD_KEY_STATE, a certificate without one CRYPT_E_NOT_FOUND.
constexpr DWORD kReportAll = EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY | REPORT_NO_PRIVATE_KEY;

// The two-call export; empty with the last error on failure.
Bytes Export(HCERTSTORE store, const char16_t* password, DWORD flags = kReportAll)
{
    CRYPT_DATA_BLOB blob{0, nullptr};
    if (!PFXExportCertStoreEx(store, &blob, password, nullptr, flags)) return {};
    Bytes bytes(blob.cbData);
    blob.pbData = bytes.data();
    if (!PFXExportCertStoreEx(store, &blob, password, nullptr, flags)) return {};
    // The second call reports the bytes it wrote, which may be fewer than the size first asked
    // for.
    bytes.resize(blob.cbData);
    return bytes;
}

struct Imported {
    lz::CertStorePtr store;
    // Stays 0 when the import succeeds.
    DWORD error = 0;
};
// Keys are imported as exportable unless the caller passes other flags, which lets a test export
// the store again.
Imported Import(const Bytes& bytes, const char16_t* password, DWORD flags = CRYPT_EXPORTABLE)
{
    CRYPT_DATA_BLOB blob = lz::AsBlob(bytes);
    Imported imported;
    imported.store.reset(PFXImportCertStore(&blob, password, flags));
    // Read at once, before any later call can replace the last error.
    if (!imported.store) imported.error = GetLastError();
    return imported;
}

// A command that is expected to fail must end in "; true", or its status is recorded as a test
// failure here.
std::string Shell(const std::string& command)
{
    const CommandResult result = RunCommand(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The linked key signs (through the provider) and decrypts what the certificate's
// public key encrypted.
void ExpectKeyWorks(PCCERT_CONTEXT certificate)
{
    HCRYPTPROV acquired = 0;
    DWORD keySpec = 0;
    // The flag makes the call compare the container's public key with the certificate's, so a link
    // to the wrong pair fails here and not later as a bad signature.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &acquired,
                                                  &keySpec, nullptr))
        << std::hex << GetLastError();
    lz::ProviderPtr provider(acquired);
    lz::HashPtr hash;
    ASSERT_TRUE(CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, hash.put()));
    const BYTE data[] = {'s', 'i', 'g', 'n'};
    ASSERT_TRUE(CryptHashData(hash.get(), data, sizeof data, 0));
    DWORD size = 0;
    ASSERT_TRUE(CryptSignHashW(hash.get(), keySpec, nullptr, 0, nullptr, &size));
    Bytes signature(size);
    ASSERT_TRUE(CryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &size));
    std::reverse(signature.begin(), signature.end()); // the platform's byte order
    // Borrowed from the certificate, so it must not be freed. Checking against this key, not one
    // read from the container, ties the signature to the certificate.
    EVP_PKEY* publicKey = X509_get0_pubkey(lz::CertificateX509(certificate));
    lz::EvpPkeyContextPtr verify(EVP_PKEY_CTX_new(publicKey, nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
    // Names the digest, so that the verification expects the SHA-1 identifier inside the PKCS#1
    // padding.
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha1()), 1);
    BYTE digest[20];
    unsigned int digestSize = 0;
    // EVP_PKEY_verify takes a digest, not the data. Computing it with OpenSSL also checks the
    // provider's hash, since the two must agree.
    EVP_Digest(data, sizeof data, digest, &digestSize, EVP_sha1(), nullptr);
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), signature.size(), digest, digestSize), 1);

    std::optional<lz::CertificateKey> key = lz::CertificatePrivateKey(certificate);
    ASSERT_TRUE(key);
    // Encryption and decryption both keep OpenSSL's default RSA padding, so they match without
    // being set.
    lz::EvpPkeyContextPtr encrypt(EVP_PKEY_CTX_new(publicKey, nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(encrypt.get()), 1);
    std::size_t cipherSize = 0;
    // Without an output buffer the call gives only the largest size the result can have; the
    // second call sets the real one.
    ASSERT_EQ(EVP_PKEY_encrypt(encrypt.get(), nullptr, &cipherSize, data, sizeof data), 1);
    Bytes cipher(cipherSize);
    ASSERT_EQ(EVP_PKEY_encrypt(encrypt.get(), cipher.data(), &cipherSize, data, sizeof data), 1);
    lz::EvpPkeyContextPtr decrypt(EVP_PKEY_CTX_new(key->key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(decrypt.get()), 1);
    // Enough for RSA keys of up to 4096 bits, since 4096 / 8 = 512.
    Bytes plain(512);
    std::size_t plainSize = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(decrypt.get(), plain.data(), &plainSize, cipher.data(), cipherSize), 1);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<long>(plainSize)), Bytes(data, data + sizeof data));
}

TEST(PfxExport, OpensslReadsTheBackupWithOneCertificateAndItsKey)
{
    LinkedCertificate linked = MakeLinkedCertificate("backup", true);
    lz::CertStorePtr store = StoreWith(linked.certificate.get());
    const Bytes pfx = Export(store.get(), u"pässword");
    ASSERT_FALSE(pfx.empty()) << std::hex << GetLastError();
    const std::string path = ScratchPath("backup.p12");
    WriteFile(path, pfx);

    // The certificate and key go to the .pem file, while the algorithm report goes to the error
    // stream and is redirected into the captured text.
    const std::string info =
        Shell("openssl pkcs12 -info -in '" + path + "' -passin 'pass:pässword' -nodes -out '" + path + ".pem' 2>&1");
    EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
    // Expected twice: once for the encrypted certificates and once for the key, which is encrypted
    // on its own.
    EXPECT_EQ(Count(info, "PBES2, PBKDF2, AES-256-CBC"), 2u) << info;
    const std::string pem = Shell("cat '" + path + ".pem'");
    EXPECT_EQ(Count(pem, "BEGIN CERTIFICATE"), 1u);
    EXPECT_EQ(Count(pem, "BEGIN PRIVATE KEY"), 1u);
    // Both commands read the same file, one its certificate and one its key. Equal moduli mean
    // that the two belong together.
    EXPECT_EQ(Shell("openssl x509 -noout -modulus -in '" + path + ".pem'"),
              Shell("openssl rsa -noout -modulus -in '" + path + ".pem'"));
    // The wrong password makes openssl fail, so "; true" restores the zero status that Shell
    // expects and leaves the message to be checked.
    EXPECT_NE(Shell("openssl pkcs12 -in '" + path + "' -passin 'pass:wrong' -nodes -noout 2>&1; true").find("invalid"),
              std::string::npos);
}

TEST(PfxExport, RefusesKeysThatMayNotLeaveAndCertificatesWithout)
{
    LinkedCertificate locked = MakeLinkedCertificate("locked", false);
    lz::CertContextPtr bare = Parse(MakeCertificate("bare"));
    // The rows show that each report flag covers its own reason only. The locked key is dropped
    // silently when nothing is to be reported, and the bare certificate passes when just the flag
    // for locked keys is set.
    struct Case {
        PCCERT_CONTEXT certificate;
        DWORD flags;
        DWORD error; // 0: the export succeeds without the key
    } cases[] = {
        {locked.certificate.get(), kReportAll, NTE_BAD_KEY_STATE},
        {locked.certificate.get(), EXPORT_PRIVATE_KEYS, 0},
        {bare.get(), kReportAll, CRYPT_E_NOT_FOUND},
        {bare.get(), EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY, 0},
    };
    for (const Case& c : cases) {
        lz::CertStorePtr store = StoreWith(c.certificate);
        CRYPT_DATA_BLOB blob{0, nullptr};
        // Only the size is asked for, so an expected refusal has to come on the first call
        // already.
        const BOOL exported = PFXExportCertStoreEx(store.get(), &blob, u"pw", nullptr, c.flags);
        if (c.error) {
            EXPECT_FALSE(exported);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        const Bytes pfx = Export(store.get(), u"pw", c.flags);
        Imported back = Import(pfx, u"pw");
        ASSERT_TRUE(back.store) << std::hex << back.error;
        const auto certificates = CertificatesOf(back.store.get());
        ASSERT_EQ(certificates.size(), 1u);
        // The import asks for exportable keys and finds no link, which proves that the key was
        // left out of the file.
        EXPECT_FALSE(lz::GetKeyProviderInfo(certificates[0].get()));
    }
}

// Covers the buffer protocol: a null buffer succeeds and reports the size, while one that is too
// small fails.
TEST(PfxExport, SizeCallThenASmallBufferAsksForMore)
{
    LinkedCertificate linked = MakeLinkedCertificate("sizes", true);
    lz::CertStorePtr store = StoreWith(linked.certificate.get());
    CRYPT_DATA_BLOB blob{0, nullptr};
    ASSERT_TRUE(PFXExportCertStoreEx(store.get(), &blob, u"pw", nullptr, kReportAll));
    const DWORD size = blob.cbData;
    Bytes small(size / 2);
    blob = {static_cast<DWORD>(small.size()), small.data()};
    EXPECT_FALSE(PFXExportCertStoreEx(store.get(), &blob, u"pw", nullptr, kReportAll));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // size / 2 goes in and the full size comes back, so a caller can allocate again from the
    // failed call alone. The size must also agree between separate exports of the same store.
    EXPECT_EQ(blob.cbData, size);
    EXPECT_FALSE(PFXExportCertStoreEx(nullptr, &blob, u"pw", nullptr, kReportAll));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST(PfxImport, ReadsWhatOpensslWritesNewAndOld)
{
    RsaIdentity identity = MakeRsaIdentity("peer");
    // The rows cover openssl's defaults, its legacy ciphers, triple DES with a SHA-1 MAC, and the
    // empty password.
    const struct {
        const char* options;
        const char* password;
    } files[] = {{"", "secret"}, {"-legacy", "secret"}, {"-descert -macalg sha1", "secret"}, {"", ""}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.options);
        const Bytes pfx = OpensslPfx(identity.key.get(), identity.certificate, file.password, file.options);
        // Widens character by character, which is right only because these passwords are ASCII.
        const std::u16string password(file.password, file.password + std::strlen(file.password));
        Imported imported = Import(pfx, password.c_str());
        ASSERT_TRUE(imported.store) << std::hex << imported.error;
        const auto certificates = CertificatesOf(imported.store.get());
        ASSERT_EQ(certificates.size(), 1u);
        EXPECT_EQ(lz::test::CommonName(certificates[0].get()), "peer");
        const auto link = lz::GetKeyProviderInfo(certificates[0].get());
        ASSERT_TRUE(link);
        // ExpectKeyWorks decrypts with this key as well as signing, and the key exchange slot is
        // the one that allows both.
        EXPECT_EQ(link->keySpec, AT_KEYEXCHANGE);
        ExpectKeyWorks(certificates[0].get());
    }
    // The legacy ciphers came from a library context of their own.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

// Expects the alias back as the friendly name in UTF-16 with its terminator: four letters and a
// zero, two bytes each, make the 10 bytes compared at the end.
TEST(PfxImport, ReadsWhatJavasKeytoolWrites)
{
    if (RunCommand("command -v keytool").status != 0) GTEST_SKIP() << "no keytool";
    const std::string path = ScratchPath("java.p12");
    const CommandResult made = RunCommand("keytool -genkeypair -keystore '" + path +
                                          "' -storetype PKCS12 -storepass secret123 -keyalg RSA -keysize 2048 "
                                          "-dname CN=java -alias java -validity 30");
    ASSERT_EQ(made.status, 0) << made.output;
    Imported imported = Import(ReadFile(path), u"secret123");
    ASSERT_TRUE(imported.store) << std::hex << imported.error;
    const auto certificates = CertificatesOf(imported.store.get());
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(lz::test::CommonName(certificates[0].get()), "java");
    ExpectKeyWorks(certificates[0].get());
    // keytool names the entry by its alias.
    EXPECT_EQ(PropertyText(certificates[0].get(), CERT_FRIENDLY_NAME_PROP_ID), std::string("j\0a\0v\0a\0\0\0", 10));
}

TEST(PfxImport, WrongPasswordAndTheTwoEmptyPasswords)
{
    RsaIdentity identity = MakeRsaIdentity("passwords");
    // Taken before the first import, so that the count at the end covers the refused attempts as
    // well.
    const std::size_t before = ContainerCount();
    EXPECT_EQ(Import(OpensslPfx(identity.key.get(), identity.certificate, "right"), u"wrong").error,
              ERROR_INVALID_PASSWORD);
    // The command's empty password is the empty text, not an absent one.
    const Bytes empty = OpensslPfx(identity.key.get(), identity.certificate, "");
    // PKCS#12 encodes an empty text as a two-byte terminator and an absent password as no bytes at
    // all. The derived MAC keys differ, so one cannot stand in for the other.
    EXPECT_EQ(Import(empty, nullptr).error, ERROR_INVALID_PASSWORD);
    EXPECT_TRUE(Import(empty, u"").store);
    // Ours without a password opens only without one.
    LinkedCertificate linked = MakeLinkedCertificate("absent", true);
    // The temporary store lives until the end of this statement, long enough for the export to use
    // its raw handle.
    const Bytes absent = Export(StoreWith(linked.certificate.get()).get(), nullptr);
    ASSERT_FALSE(absent.empty());
    EXPECT_EQ(Import(absent, u"").error, ERROR_INVALID_PASSWORD);
    EXPECT_TRUE(Import(absent, nullptr).store);
    // The imported stores are closed by now and their containers still count, so a container
    // outlives the store that came with it. The three refused imports add none.
    EXPECT_EQ(ContainerCount(), before + 3); // the linked one and two imports
}

// The same file is imported twice, and only the import flag differs. Whether the key may leave
// again is therefore decided by the import, not by the file.
TEST(PfxImport, ExportabilityIsKeptWithTheKey)
{
    LinkedCertificate linked = MakeLinkedCertificate("roundtrip", true);
    const Bytes pfx = Export(StoreWith(linked.certificate.get()).get(), u"pw");
    for (DWORD flags : {DWORD{0}, CRYPT_EXPORTABLE}) {
        Imported imported = Import(pfx, u"pw", flags);
        ASSERT_TRUE(imported.store);
        std::optional<lz::CertificateKey> key =
            lz::CertificatePrivateKey(CertificatesOf(imported.store.get())[0].get());
        ASSERT_TRUE(key);
        EXPECT_EQ(key->exportable, flags == CRYPT_EXPORTABLE);
        const Bytes again = Export(imported.store.get(), u"pw");
        // Export uses kReportAll, so a locked key makes the whole export fail and come back empty;
        // the error below gives the reason.
        EXPECT_EQ(again.empty(), flags == 0);
        if (flags == 0) {
            EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
        }
    }
}

TEST(PfxImport, IssuersComeAlongWithoutKeysAndHundredsOfBagsAreRead)
{
    RsaIdentity root = MakeRsaIdentity("root");
    // Signed with the root's key, as the leaf is with the middle's, so the three form a real
    // chain.
    RsaIdentity middle = MakeRsaIdentity("middle", "root", root.key.get());
    RsaIdentity leaf = MakeRsaIdentity("leaf", "middle", middle.key.get());
    PfxSpec spec;
    spec.key = leaf.key.get();
    spec.certificate = leaf.certificate;
    spec.others = {middle.certificate, root.certificate};
    // Each extra certificate has its own subject, and together with the leaf and its two issuers
    // they make the 303 expected below.
    for (int i = 0; i < 300; ++i)
        spec.others.push_back(MakeCertificate("extra" + std::to_string(i), "root", 9));
    const std::size_t before = ContainerCount();
    Imported imported = Import(MakePfx(spec), u"secret");
    ASSERT_TRUE(imported.store) << std::hex << imported.error;
    const auto certificates = CertificatesOf(imported.store.get());
    ASSERT_EQ(certificates.size(), 303u);
    std::size_t linked = 0;
    for (const auto& c : certificates)
        linked += lz::GetKeyProviderInfo(c.get()) ? 1 : 0;
    // Only the leaf's key is in the file, so just one certificate may carry a link and just one
    // container may appear.
    EXPECT_EQ(linked, 1u);
    EXPECT_EQ(ContainerCount(), before + 1);
}

// Sets a three-byte iteration count (written as 65536) to 8388607.
void RaiseIterations(Bytes& pfx, bool last)
{
    // The DER form of the integer: tag 02, length 03, then 01 00 00, which is 65536.
    const Bytes count = {0x02, 0x03, 0x01, 0x00, 0x00};
    // The MAC data stands at the end of a PKCS#12 file, so the last match is its count and the
    // first belongs to the encryption.
    auto at = last ? std::find_end(pfx.begin(), pfx.end(), count.begin(), count.end())
                   : std::search(pfx.begin(), pfx.end(), count.begin(), count.end());
    ASSERT_NE(at, pfx.end());
    // 7F FF FF is the largest positive value in three bytes. The length stays the same, so the
    // enclosing DER lengths remain right and only the count changes.
    at[2] = 0x7F;
    at[3] = 0xFF;
    at[4] = 0xFF;
}

TEST(PfxImport, BadFilesFailCleanlyAndLeaveNoContainer)
{
    RsaIdentity identity = MakeRsaIdentity("damaged");
    PfxSpec spec;
    spec.key = identity.key.get();
    spec.certificate = identity.certificate;
    const Bytes good = MakePfx(spec);
    // 65536 takes exactly the three-byte form that RaiseIterations searches for; a smaller default
    // might not.
    spec.iterations = spec.macIterations = 65536;
    const Bytes slow = MakePfx(spec);
    Bytes slowMac = slow;
    RaiseIterations(slowMac, true);
    Bytes slowSafe = slow;
    RaiseIterations(slowSafe, false);
    Bytes wrongMac = good;
    wrongMac[wrongMac.size() - 30] ^= 0x01; // inside the MAC's value
    Bytes flipped = good;
    // What the middle byte belongs to is not fixed, so its row accepts any error.
    flipped[good.size() / 2] ^= 0x5A;
    PfxSpec many = spec;
    // The copy inherits 65536 rounds from spec. One round makes the file quick to build and leaves
    // the number of bags as the only reason to refuse it.
    many.iterations = many.macIterations = 1;
    // The extra certificates alone exceed the limit by one, even before the key and its own
    // certificate are counted.
    many.others.assign(kMaxPfxBags + 1, MakeCertificate("copy"));

    // The truncated file's outer length promises more bytes than follow, hence the end-of-data
    // error. The next row is well-formed DER, an octet string of three bytes, but has the wrong
    // outer tag. A changed MAC cannot be told from a wrong password, so it gives the same error.
    const struct {
        const char* name;
        Bytes bytes;
        DWORD error; // 0: any failure
    } cases[] = {
        {"empty", {}, CRYPT_E_ASN1_EOD},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), CRYPT_E_ASN1_EOD},
        {"not PKCS#12", Bytes{0x04, 0x03, 1, 2, 3}, CRYPT_E_ASN1_BADTAG},
        {"wrong MAC", wrongMac, ERROR_INVALID_PASSWORD},
        {"flipped byte", flipped, 0},
        {"huge MAC iterations", slowMac, CRYPT_E_ASN1_LARGE},
        {"huge encryption iterations", slowSafe, CRYPT_E_ASN1_LARGE},
        {"too many bags", MakePfx(many), CRYPT_E_ASN1_LARGE},
    };
    const std::size_t before = ContainerCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A steady clock is not moved by changes to the system time, which could otherwise upset
        // the limit below.
        const auto started = std::chrono::steady_clock::now();
        Imported imported = Import(c.bytes, u"secret");
        EXPECT_FALSE(imported.store);
        if (c.error) {
            EXPECT_EQ(imported.error, c.error) << std::hex << imported.error;
        }
        // Refused before any key derivation: at once, not after millions of rounds.
        if (c.error == CRYPT_E_ASN1_LARGE && std::string(c.name).find("iterations") != std::string::npos) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
        }
        CRYPT_DATA_BLOB blob = lz::AsBlob(c.bytes);
        // Checked only for the two errors where the bytes fail as the outer structure itself.
        if (c.error == CRYPT_E_ASN1_EOD || c.error == CRYPT_E_ASN1_BADTAG) {
            EXPECT_FALSE(PFXIsPFXBlob(&blob));
        }
    }
    // Covers the rows together: no refused file may leave a container, however far its import got.
    EXPECT_EQ(ContainerCount(), before);
    // The undamaged file imports with the same password, so the refusals above come from the
    // damage. It must follow the count, because it adds a container of its own.
    EXPECT_TRUE(Import(good, u"secret").store);
}

} // namespace
