// ImportPKCS12 beside bare OpenSSL's PKCS12_parse with the key and the certificate
// written to files of their own; ExportPKCS12 beside
// PKCS12_create with the same algorithms and iterations, written to a file. The
// pairs run interleaved and repeated; the benchmark runs in a temporary profile.
#include "bench/interleaved_arguments.h"
#include "bench/self_signed.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"
#include "src/control/certificate.h"
#include "src/control/control.h"
#include "src/control/store_holder.h"

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<BYTE>;

// Falls back to /tmp when LZ_TEST_PROFILE is unset, so "bench.pfx" becomes "/tmp/bench.pfx". The
// benchmarks pass paths around by calling this again with the same name.
std::string ProfilePath(const std::string& name)
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    return std::string(profile ? profile : "/tmp") + "/" + name;
}

// Written and synced, as a store keeps what it was given.
void WriteSynced(const std::string& path, const BYTE* bytes, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    std::fwrite(bytes, 1, size, file);
    // The order matters: fflush hands stdio's buffer to the kernel, and fsync forces to disk what
    // the kernel holds. Without the flush, fsync could run before the bytes had left the process.
    std::fflush(file);
    fsync(fileno(file));
    std::fclose(file);
}

// Unlike WriteSynced, this leaves the bytes to the page cache, so the time of OpenSslCreate holds
// a file write but no wait for the disk.
void WriteBytes(const std::string& path, const BYTE* bytes, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

// A file that cannot be opened gives an empty vector rather than an error; OpenSslParse then
// notices it when d2i_PKCS12 returns null.
Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names count up from "bench-0" within the process and start again at 0 in the next one. Widening
// char by char is enough because the name is plain ASCII.
std::u16string FreshName()
{
    static std::atomic<int> counter{0};
    const std::string name = "bench-" + std::to_string(counter++);
    return std::u16string(name.begin(), name.end());
}

// A 2048-bit key with its self-signed certificate, the key in a container and the
// certificate linked to it in the personal store.
struct Identity {
    // Both pointers were released from their owners or made raw, and stay allocated for the life
    // of the process, since the one Identity is a static.
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::u16string container;
    Bytes pfx; // the file the import reads
};

// Built once, on the first call, by the initialiser of a function-local static. The benchmarks
// call it before their loops, so that key generation and store set-up stay out of the measured
// time.
const Identity& TheIdentity()
{
    static const Identity identity = [] {
        Identity made;
        made.key = EVP_RSA_gen(2048);
        made.certificate = lz::bench::SelfSignedCertificate(made.key, "bench", 7).release();

        made.container = FreshName();
        lz::ProviderPtr provider;
        CryptAcquireContextW(provider.put(), made.container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET);
        static_cast<void>(lz::StoreKeyPair(provider.get(), AT_KEYEXCHANGE, made.key, true));
        // A null pointer makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free has
        // to release it once the store has taken the encoding.
        unsigned char* der = nullptr;
        const int length = i2d_X509(made.certificate, &der);
        const lz::CertStorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
        PCCERT_CONTEXT stored = nullptr;
        CertAddEncodedCertificateToStore(my.get(), X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &stored);
        OPENSSL_free(der);
        // The link tells the certificate where its private key lives. The container name and key
        // spec must match those used for StoreKeyPair above, or the export below would look for
        // the key in the wrong place.
        lz::KeyProviderInfo link;
        link.containerName = made.container;
        link.providerName = MS_STRONG_PROV_W;
        link.providerType = PROV_RSA_FULL;
        link.keySpec = AT_KEYEXCHANGE;
        static_cast<void>(lz::SetKeyProviderInfo(stored, link));
        // PFXExportCertStoreEx exports a whole store, so the certificate goes into a memory store
        // of its own first; whatever else the personal store holds stays out of the file.
        const lz::CertStorePtr single(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        CertAddCertificateContextToStore(single.get(), stored, CERT_STORE_ADD_NEW, nullptr);
        CertFreeCertificateContext(stored);
        // The export runs twice: with a null pbData it reports the size needed in cbData, and with
        // the buffer resized to that it writes the bytes.
        CRYPT_DATA_BLOB blob{0, nullptr};
        PFXExportCertStoreEx(single.get(), &blob, u"password", nullptr, 7);
        made.pfx.resize(blob.cbData);
        blob.pbData = made.pfx.data();
        PFXExportCertStoreEx(single.get(), &blob, u"password", nullptr, 7);
        WriteBytes(ProfilePath("bench.pfx"), made.pfx.data(), made.pfx.size());
        return made;
    }();
    return identity;
}

// Opening the store, picking its first certificate and building the strings happen before the
// loop, so an iteration measures the export alone, including the write to ours.pfx.
void ExportPKCS12(benchmark::State& state)
{
    TheIdentity();
    std::unique_ptr<lz::StoreHolder> holder;
    if (lz::StoreHolder::OpenSystemStore("MY", 0, 0, holder) != S_OK || holder->Collection().Size() == 0)
        state.SkipWithError("no certificate");
    lz::Certificate* certificate = holder->Collection().CertificateAt(0);
    const lz::Bstr password(u"password");
    const lz::Bstr file = lz::Bstr::FromUtf8(ProfilePath("ours.pfx"));
    for (auto _ : state) {
        lz::Bstr out;
        if (certificate->ExportPKCS12(password.get(), EXPORT_CHAIN, file.get(), out.out()) != S_OK)
            state.SkipWithError("export failed");
    }
}

// The same file made by OpenSSL alone: AES-256-CBC with PBKDF2 for key and
// certificate, a SHA-256 MAC, 2048 iterations each, written out.
void OpenSslCreate(benchmark::State& state)
{
    const Identity& identity = TheIdentity();
    const std::string path = ProfilePath("openssl.pfx");
    for (auto _ : state) {
        // A MAC iteration count of -1 makes PKCS12_create leave the MAC out; PKCS12_set_mac then
        // adds the one wanted, with a fresh random salt because none is given. Letting the first
        // call add its own would compute a MAC twice.
        PKCS12* file = PKCS12_create("password", nullptr, identity.key, identity.certificate, nullptr, NID_aes_256_cbc,
                                     NID_aes_256_cbc, PKCS12_DEFAULT_ITER, -1, 0);
        PKCS12_set_mac(file, "password", -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256());
        unsigned char* der = nullptr;
        const int length = i2d_PKCS12(file, &der);
        WriteBytes(path, der, static_cast<std::size_t>(length));
        OPENSSL_free(der);
        PKCS12_free(file);
    }
}

// The control is created once outside the loop, so what is timed is the import by path, which
// includes reading bench.pfx.
void ImportPKCS12(benchmark::State& state)
{
    TheIdentity();
    lz::ComPtr<lz::Control> control;
    if (lz::MakeObject<lz::Control>(control) != S_OK) state.SkipWithError("no control");
    lz::Bstr file = lz::Bstr::FromUtf8(ProfilePath("bench.pfx"));
    lz::Bstr password(u"password");
    // The variants borrow the strings of file and password and are not cleared here, so those two
    // must outlive the loop. Zero initialisation also gives option its value: VT_I4 with 0.
    VARIANT name{}, secret{}, option{};
    name.vt = VT_BSTR;
    name.bstrVal = file.get();
    secret.vt = VT_BSTR;
    secret.bstrVal = password.get();
    option.vt = VT_I4;
    for (auto _ : state) {
        lz::ComPtr<ICertificate> cert;
        if (control->ImportPKCS12(name, secret, option, cert.out()) != S_OK) state.SkipWithError("import failed");
    }
}

// The same file read by bare OpenSSL, its key kept as a file of its own sealed
// with a password (PKCS#8, AES-256) and its certificate as another, both synced to
// disk: what any program keeping an imported identity does at the least.
void OpenSslParse(benchmark::State& state)
{
    TheIdentity();
    const std::string path = ProfilePath("bench.pfx");
    const std::string keyPath = ProfilePath("openssl-key.pem");
    const std::string certificatePath = ProfilePath("openssl-certificate.der");
    for (auto _ : state) {
        // The file is read inside the loop because ImportPKCS12 is also given a path and not
        // bytes.
        const Bytes bytes = ReadBytes(path);
        // d2i_PKCS12 moves the pointer it is given past what it has parsed, so it gets a copy and
        // the vector's own pointer stays as it was.
        const unsigned char* cursor = bytes.data();
        PKCS12* file = d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size()));
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        if (!file || PKCS12_parse(file, "password", &key, &certificate, nullptr) != 1)
            return state.SkipWithError("PKCS12_parse failed");
        BIO* sealed = BIO_new(BIO_s_mem());
        PEM_write_bio_PKCS8PrivateKey(sealed, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      const_cast<char*>("protection"));
        // The BUF_MEM still belongs to the BIO, so sealed may be freed only after WriteSynced has
        // used the data.
        BUF_MEM* pem = nullptr;
        BIO_get_mem_ptr(sealed, &pem);
        WriteSynced(keyPath, reinterpret_cast<const BYTE*>(pem->data), pem->length);
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        WriteSynced(certificatePath, der, static_cast<std::size_t>(length));
        OPENSSL_free(der);
        BIO_free(sealed);
        X509_free(certificate);
        EVP_PKEY_free(key);
        PKCS12_free(file);
    }
}

// Pairs, interleaved and repeated by default (interleaved_arguments.h).
BENCHMARK(ExportPKCS12)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportPKCS12)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslParse)->Unit(benchmark::kMillisecond);

} // namespace

// The three flags raise the count: a command line of the program and one filter goes from 2
// arguments to 5. Initialize takes out the flags it knows and lowers count, so whatever remains
// beyond the program name is unknown and ends the run with 1.
int main(int argc, char** argv)
{
    std::vector<char*> arguments = lz::bench::InterleavedArguments(argc, argv);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
