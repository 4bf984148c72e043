// EncryptMessage and DecryptMessage of 1 KiB beside OpenSSL's PKCS7_encrypt and
// PKCS7_decrypt with the same certificate and key; EncryptFileEx and DecryptFileEx
// of 100 MiB beside OpenSSL's des-ede3-cbc over the same bytes (file in, file out),
// with the peak memory each adds, as a multiple of the file's size. The module's
// side includes what a script pays for: the text conversions, the personal store
// opened per decryption, the key opened through its link. Runs interleaved and
// repeated unless told otherwise; in a temporary profile.
#include "bench/interleaved_arguments.h"
#include "bench/self_signed.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"
#include "src/control/control.h"
#include "src/foundation/base64.h"

#include <benchmark/benchmark.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// 100 × 1,048,576 = 104,857,600 bytes. The value stays below the limit of int, which the casts for
// RAND_bytes and the EVP update calls rely on; a size of 2 GiB or more would need those calls
// split into pieces.
constexpr std::size_t kFileSize = std::size_t{100} << 20;

// What both sides share: the module reaches the key through the certificate's link to its
// container, OpenSSL through the raw pointers. Those pointers are released from their owning
// handles and stay alive until the process ends. Fixture sets ready as its last step, so when it
// is false some of the other fields may be empty.
struct Shared {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    lz::ComPtr<lz::Control> control;
    lz::ComPtr<ICertificates> recipients; // the personal store's collection: our one certificate
    std::string folder;
    lz::Bstr message;   // a 1 KiB text enveloped by EncryptMessage, Base64
    Bytes messageDer;   // the same message's bytes
    bool ready = false;
};

// Takes the size from the end position first and allocates once. A buffer that grew while reading
// would hold old and new copies together and inflate the peak memory measured around this call.
Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The stream closes when the function returns, so the data is out of its buffer before the caller
// reads the file back or takes the peak memory.
void WriteAll(const std::string& path, const unsigned char* bytes, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// The same 1024 characters that the OpenSSL side holds as a narrow string, here as UTF-16 because
// the module takes a BSTR.
const std::u16string kText(1024, u'm');

// Builds the identity once, at the first call, and hands the same object to each benchmark.
// Benchmarks call it before their timed loop so that key generation stays out of the measurement.
// A step that fails returns early with ready still false, and that result is kept for the rest of
// the run.
Shared& Fixture()
{
    static Shared shared = [] {
        Shared s;
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        // The folder ends in a slash, so file names are appended to it directly.
        s.folder = std::string(profile ? profile : "/tmp") + "/";
        lz::ProviderPtr provider;
        lz::KeyPtr handle;
        // The upper 16 bits of the flags carry the key length in bits: 2048 << 16 asks for a
        // 2048-bit key, and CRYPT_EXPORTABLE goes into the lower half.
        if (!CryptAcquireContextW(provider.put(), u"envelope-bench", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGenKey(provider.get(), AT_KEYEXCHANGE, (2048u << 16) | CRYPT_EXPORTABLE, handle.put()))
            return s;
        // Both sides work with the container's own key pair, so they do the same RSA arithmetic.
        // Ownership passes to the fixture here.
        s.key = lz::KeyPairOf(handle.get()).release();
        s.certificate = lz::bench::SelfSignedCertificate(s.key, "bench", 1).release();
        // Starting from null makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free
        // follows once the store has taken the certificate.
        unsigned char* der = nullptr;
        const int length = i2d_X509(s.certificate, &der);
        lz::CertStorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
        PCCERT_CONTEXT stored = nullptr;
        CertAddEncodedCertificateToStore(my.get(), X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &stored);
        OPENSSL_free(der);
        // Takes over the context that the store call handed back. If adding failed, stored is
        // still null and the test below ends the setup.
        lz::CertContextPtr owned(stored);
        // Container name, provider type and key spec must match the ones the key was created with
        // above, since the link is how a decryption gets from the certificate to its private key.
        lz::KeyProviderInfo info;
        info.containerName = u"envelope-bench";
        info.providerType = PROV_RSA_FULL;
        info.keySpec = AT_KEYEXCHANGE;
        if (!owned || !lz::SetKeyProviderInfo(owned.get(), info)) return s;
        if (lz::MakeObject<lz::Control>(s.control) != S_OK ||
            s.control->get_MyCertificates(s.recipients.out()) != S_OK)
            return s;
        const lz::Bstr text(kText);
        // One message feeds both decryption benchmarks: its Base64 text goes to the module and the
        // decoded bytes to OpenSSL, so neither side decrypts an easier input.
        if (s.recipients->EncryptMessage(text.get(), OPTION(4), s.message.out()) != S_OK) return s;
        const lz::ByteBuffer decoded = lz::Base64Decode(lz::Utf16ToUtf8(s.message.view()));
        s.messageDer.assign(decoded.data(), decoded.data() + decoded.size());

        s.ready = true;
        return s;
    }();
    return shared;
}

// The 100 MiB source and our message of it, made once.
bool Files()
{
    // The outcome is kept, a failure included, so later callers neither repeat the work nor try
    // again. The two encryptions are joined by &&, and the Base64 message is made only after the
    // binary one succeeded. Both decryption benchmarks read these files, so no benchmark may write
    // to their names.
    static const bool made = [] {
        Shared& s = Fixture();
        if (!s.ready) return false;
        Bytes source(kFileSize);
        RAND_bytes(source.data(), static_cast<int>(source.size()));
        WriteAll(s.folder + "source.bin", source.data(), source.size());
        const lz::Bstr src(lz::Utf8ToUtf16(s.folder + "source.bin"));
        const lz::Bstr dst(lz::Utf8ToUtf16(s.folder + "message.p7m"));
        const lz::Bstr text(lz::Utf8ToUtf16(s.folder + "message.b64"));
        VARIANT_BOOL written = VARIANT_FALSE;
        return s.recipients->EncryptFileEx(src.get(), dst.get(), OPTION(0), &written) == S_OK &&
               s.recipients->EncryptFileEx(src.get(), text.get(), OPTION(4), &written) == S_OK;
    }();
    return made;
}

// Peak resident memory added by what runs between Start and Added, in bytes.
long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The field name is passed with its colon, so "VmRSS:" matches that line alone, and atol skips
    // the blanks before the number. A field that is not found gives 0.
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
    return 0;
}
// Start must run right before the work and Added right after it. With 20,000 kB resident at Start
// and a peak of 122,400 kB, Added gives 102,400 × 1024 = 104,857,600 bytes, once the size of the
// test file.
struct PeakMemory {
    long base = 0;
    void Start()
    {
        // The temporary stream is destroyed at the end of this statement, which sends the write to
        // the kernel before VmRSS is read. Without the reset, the buffer that Files fills with the
        // source would still count in the peak.
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
        base = StatusKb("VmRSS:");
    }
    double Added() const { return static_cast<double>(StatusKb("VmHWM:") - base) * 1024.0; }
};

// An error reported before the timed loop makes the loop run zero passes, so a benchmark whose
// fixture failed does not touch the empty fields inside it.
void Check(benchmark::State& state, bool ok, const char* what)
{
    if (!ok) state.SkipWithError(what);
}

void EncryptMessage1KiB(benchmark::State& state)
{
    Shared& s = Fixture();
    Check(state, s.ready, "no fixture");
    const lz::Bstr text(kText);
    for (auto _ : state) {
        // Declared inside the loop so that each pass starts with an empty string and pays for
        // freeing its result, as the OpenSSL side does with OPENSSL_free.
        lz::Bstr message;
        Check(state, s.recipients->EncryptMessage(text.get(), OPTION(4), message.out()) == S_OK, "EncryptMessage");
        benchmark::DoNotOptimize(message.get());
    }
}
BENCHMARK(EncryptMessage1KiB)->Unit(benchmark::kMicrosecond);

void OpenSslEncrypt1KiB(benchmark::State& state)
{
    Shared& s = Fixture();
    Check(state, s.ready, "no fixture");
    const std::string text(1024, 'm');
    // The stack holds a plain pointer to the fixture's certificate. sk_X509_free at the end
    // releases the stack alone; freeing its elements too would leave the fixture with a dangling
    // certificate.
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, s.certificate);
    for (auto _ : state) {
        // Encrypting reads the BIO to its end, so each pass needs a new one. It reads from text
        // without copying it.
        BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        // PKCS7_BINARY keeps OpenSSL from translating line endings, so the content goes in byte
        // for byte.
        PKCS7* message = PKCS7_encrypt(recipients, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7(message, &der);
        Check(state, length > 0, "PKCS7_encrypt");
        benchmark::DoNotOptimize(der);
        OPENSSL_free(der);
        PKCS7_free(message);
        BIO_free(in);
    }
    sk_X509_free(recipients);
}
BENCHMARK(OpenSslEncrypt1KiB)->Unit(benchmark::kMicrosecond);

void DecryptMessage1KiB(benchmark::State& state)
{
    Shared& s = Fixture();
    Check(state, s.ready, "no fixture");
    for (auto _ : state) {
        lz::Bstr text;
        // OPTION(1) goes with the Base64 message that the fixture made with OPTION(4). The call is
        // on the control and names no certificate, so finding the key is part of the measured
        // time.
        Check(state, s.control->DecryptMessage(s.message.get(), OPTION(1), text.out()) == S_OK, "DecryptMessage");
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(DecryptMessage1KiB)->Unit(benchmark::kMicrosecond);

void OpenSslDecrypt1KiB(benchmark::State& state)
{
    Shared& s = Fixture();
    Check(state, s.ready, "no fixture");
    for (auto _ : state) {
        // d2i_PKCS7 moves the pointer it is given past what it parsed, so each pass hands it a
        // fresh local copy.
        const unsigned char* p = s.messageDer.data();
        PKCS7* message = d2i_PKCS7(nullptr, &p, static_cast<long>(s.messageDer.size()));
        BIO* out = BIO_new(BIO_s_mem());
        // The null test comes first so that a message that failed to parse does not reach
        // PKCS7_decrypt. The text is collected in a memory BIO.
        Check(state, message && PKCS7_decrypt(message, s.key, s.certificate, out, PKCS7_BINARY) == 1,
              "PKCS7_decrypt");
        BIO_free(out);
        PKCS7_free(message);
    }
}
BENCHMARK(OpenSslDecrypt1KiB)->Unit(benchmark::kMicrosecond);

// One file member from source to destination in the fixture's folder, with the
// memory it adds beside the file's size.
template <typename Member>
void FileMember100MiB(benchmark::State& state, const char* source, const char* destination, const char* what,
                      Member member)
{
    // Fixture and files are made before the loop and so stay out of the time.
    Shared& s = Fixture();
    Check(state, Files(), "no fixture");
    const lz::Bstr src(lz::Utf8ToUtf16(s.folder + source));
    const lz::Bstr dst(lz::Utf8ToUtf16(s.folder + destination));
    PeakMemory peak;
    double added = 0;
    for (auto _ : state) {
        // Start resets the peak in each pass, so added describes one run of the member and the
        // counter reports the last pass.
        peak.Start();
        VARIANT_BOOL written = VARIANT_FALSE;
        Check(state, member(s, src.get(), dst.get(), &written) == S_OK, what);
        added = peak.Added();
    }
    // Throughput is counted in bytes of the plain file in both directions, also when the file read
    // is the longer Base64 form.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    // The peak as a multiple of the file: 262,144,000 added bytes / 104,857,600 = 2.5.
    state.counters["peak_x_file"] = added / kFileSize;
}

// The destinations differ from the message files that Files makes, so that with random
// interleaving an encryption cannot replace the input of a decryption.
void EncryptFileEx100MiB(benchmark::State& state, OPTION opt, const char* destination)
{
    FileMember100MiB(state, "source.bin", destination, "EncryptFileEx",
                     [opt](Shared& s, BSTR src, BSTR dst, VARIANT_BOOL* written) {
                         return s.recipients->EncryptFileEx(src, dst, opt, written);
                     });
}
// One pass per repetition, since each handles 100 MiB; the spread comes from the repetitions
// instead.
BENCHMARK_CAPTURE(EncryptFileEx100MiB, bytes, OPTION(0), "encrypted.p7m")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The Base64 form, for its memory.
BENCHMARK_CAPTURE(EncryptFileEx100MiB, base64, OPTION(4), "encrypted.b64")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// des-ede3-cbc with a fresh key and IV: read the file, encrypt, write the result.
void OpenSsl3DesFile(benchmark::State& state, bool encrypt)
{
    Shared& s = Fixture();
    Check(state, Files(), "no fixture");
    // Three 8-byte DES keys in a row, and an IV of one 8-byte block.
    unsigned char key[24];
    unsigned char iv[8];
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    const std::string in = s.folder + (encrypt ? "source.bin" : "openssl.des3");
    // Key and IV are drawn anew in each call, and each repetition is a call. The ciphertext must
    // therefore be written again here, because a file left by an earlier repetition would not
    // decrypt with this key.
    if (!encrypt) { // the ciphertext to read, made once
        const Bytes plain = ReadAll(s.folder + "source.bin");
        // CBC padding adds 1 to 8 bytes. The source's length is a multiple of 8, so a whole block
        // is added and the result is 104,857,608 bytes.
        Bytes cipher(plain.size() + 8);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int n = 0;
        int f = 0;
        EVP_EncryptInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv);
        EVP_EncryptUpdate(context, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
        // The last block goes right behind what the update wrote: n is 104,857,600 and f is 8.
        EVP_EncryptFinal_ex(context, cipher.data() + n, &f);
        EVP_CIPHER_CTX_free(context);
        WriteAll(in, cipher.data(), static_cast<std::size_t>(n + f));
    }
    PeakMemory peak;
    double added = 0;
    for (auto _ : state) {
        peak.Start();
        // Input and output are both held whole until the pass ends, so this side's peak comes to
        // about twice the file.
        const Bytes data = ReadAll(in);
        Bytes out(data.size() + 8);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int n = 0;
        int f = 0;
        EVP_CipherInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
        EVP_CipherUpdate(context, out.data(), &n, data.data(), static_cast<int>(data.size()));
        // When decrypting, this step checks and strips the padding, so a wrong key or a damaged
        // file usually shows up here and not in the update.
        Check(state, EVP_CipherFinal_ex(context, out.data() + n, &f) == 1, "des-ede3-cbc");
        EVP_CIPHER_CTX_free(context);
        WriteAll(s.folder + "openssl.out", out.data(), static_cast<std::size_t>(n + f));
        added = peak.Added();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_x_file"] = added / kFileSize;
}
void OpenSsl3DesEncryptFile100MiB(benchmark::State& state) { OpenSsl3DesFile(state, true); }
void OpenSsl3DesDecryptFile100MiB(benchmark::State& state) { OpenSsl3DesFile(state, false); }
BENCHMARK(OpenSsl3DesEncryptFile100MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reads one of the two messages made by Files. Both forms write decrypted.bin, which works because
// benchmarks run one after the other and each pass rewrites the file.
void DecryptFileEx100MiB(benchmark::State& state, OPTION opt, const char* source)
{
    FileMember100MiB(state, source, "decrypted.bin", "DecryptFileEx",
                     [opt](Shared& s, BSTR src, BSTR dst, VARIANT_BOOL* written) {
                         return s.control->DecryptFileEx(src, dst, opt, written);
                     });
}
BENCHMARK_CAPTURE(DecryptFileEx100MiB, bytes, OPTION(0), "message.p7m")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The Base64 input is announced with OPTION(1) here, while encryption asks for Base64 output with
// OPTION(4); the two numbers are not interchangeable.
BENCHMARK_CAPTURE(DecryptFileEx100MiB, base64, OPTION(1), "message.b64")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(OpenSsl3DesDecryptFile100MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments = lz::bench::InterleavedArguments(argc, argv);
    // The count comes from the vector because flags may have been added: a command line with the
    // program name alone grows from 1 to 4 entries.
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
