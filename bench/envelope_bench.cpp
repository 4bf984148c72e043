// EncryptMessage and DecryptMessage of 1 KiB beside OpenSSL's PKCS7_encrypt and
// PKCS7_decrypt with the same certificate and key; EncryptFileEx and DecryptFileEx
// of 100 MiB (LZ_BENCH_FILE_MIB to change it) beside the work openssl cms does
// streaming the same file: the content key wrapped or unwrapped with the RSA key,
// des-ede3-cbc over the file a piece at a time, file in, file out; with the peak
// memory each adds, in MiB. The module's side includes what a script pays for: the
// text conversions, the personal store opened per decryption, the key opened through
// its link, and the output flushed to disk before it replaces the destination. Runs
// interleaved and repeated unless told otherwise; in a temporary profile; the ratios
// come last.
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
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// LZ_BENCH_FILE_MIB, else 100 MiB.
const std::size_t kFileSize = [] {
    // The value is a count of MiB, shifted by 20 bits to bytes: 8 gives 8388608, the default 100
    // gives 104857600. The size is therefore a whole number of MiB, which the 1 MiB pieces in
    // Files() rely on.
    const char* mib = std::getenv("LZ_BENCH_FILE_MIB");
    return (mib ? static_cast<std::size_t>(std::strtoul(mib, nullptr, 10)) : std::size_t{100}) << 20;
}();

// The key and certificate are raw pointers released from their owners and kept for the life of the
// process, so that OpenSSL and the module work with the same pair. The other members may be used
// once `ready` is true.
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

// 1024 characters, matching the 1024 bytes that OpenSslEncrypt1KiB envelopes.
const std::u16string kText(1024, u'm');

// Built on the first call and shared by the benchmarks after that. A step that fails returns early
// with `ready` still false, and that result is kept: later calls do not try again.
Shared& Fixture()
{
    static Shared shared = [] {
        Shared s;
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        // The trailing slash lets the callers append a bare file name.
        s.folder = std::string(profile ? profile : "/tmp") + "/";
        lz::ProviderPtr provider;
        lz::KeyPtr handle;
        // The upper 16 bits of the flags carry the key length, 2048, and the low bits mark the key
        // exportable, since KeyPairOf has to hand it to OpenSSL below. It is a key exchange key
        // because it unwraps content keys.
        if (!CryptAcquireContextW(provider.put(), u"envelope-bench", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGenKey(provider.get(), AT_KEYEXCHANGE, (2048u << 16) | CRYPT_EXPORTABLE, handle.put()))
            return s;
        s.key = lz::KeyPairOf(handle.get()).release();
        s.certificate = lz::bench::SelfSignedCertificate(s.key, "bench", 1).release();
        unsigned char* der = nullptr;
        const int length = i2d_X509(s.certificate, &der);
        lz::CertStorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
        PCCERT_CONTEXT stored = nullptr;
        // The add hands back the store's own context in `stored`. The key link has to be set on
        // that one, so that a certificate later found in the store leads to its private key.
        CertAddEncodedCertificateToStore(my.get(), X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &stored);
        OPENSSL_free(der);
        // Stays null when the add failed, which the test before SetKeyProviderInfo catches.
        lz::CertContextPtr owned(stored);
        // Names the container, provider type and key slot used for the key above; the three must
        // agree with the CryptAcquireContextW and CryptGenKey calls, or decryption would look for
        // the key elsewhere.
        lz::KeyProviderInfo info;
        info.containerName = u"envelope-bench";
        info.providerType = PROV_RSA_FULL;
        info.keySpec = AT_KEYEXCHANGE;
        if (!owned || !lz::SetKeyProviderInfo(owned.get(), info)) return s;
        // The collection is asked for after the certificate and its link are in place, as it is
        // drawn from the personal store.
        if (lz::MakeObject<lz::Control>(s.control) != S_OK ||
            s.control->get_MyCertificates(s.recipients.out()) != S_OK)
            return s;
        const lz::Bstr text(kText);
        if (s.recipients->EncryptMessage(text.get(), OPTION(4), s.message.out()) != S_OK) return s;
        // Option 4 gave Base64 text; decoding it gives OpenSslDecrypt1KiB the very envelope that
        // DecryptMessage1KiB opens, so both sides decrypt the same bytes.
        const lz::ByteBuffer decoded = lz::Base64Decode(lz::Utf16ToUtf8(s.message.view()));
        s.messageDer.assign(decoded.data(), decoded.data() + decoded.size());

        // Set last, so true means that each step above went through.
        s.ready = true;
        return s;
    }();
    return shared;
}

// The 100 MiB source and our message of it, made once.
bool Files()
{
    // Made on the first call, and a failure is remembered too. The benchmarks call this ahead of
    // their loops, which keeps the making of the files out of the measured time.
    static const bool made = [] {
        Shared& s = Fixture();
        if (!s.ready) return false;
        {
            // The inner block closes the stream, and so flushes it, before EncryptFileEx opens the
            // file by name.
            std::ofstream out(s.folder + "source.bin", std::ios::binary);
            Bytes piece(std::size_t{1} << 20);
            for (std::size_t written = 0; written < kFileSize; written += piece.size()) {
                RAND_bytes(piece.data(), static_cast<int>(piece.size()));
                out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            }
        }
        const lz::Bstr src(lz::Utf8ToUtf16(s.folder + "source.bin"));
        const lz::Bstr dst(lz::Utf8ToUtf16(s.folder + "message.p7m"));
        const lz::Bstr text(lz::Utf8ToUtf16(s.folder + "message.b64"));
        VARIANT_BOOL written = VARIANT_FALSE;
        // Option 0 writes the binary message and option 4 the Base64 one; the two DecryptFileEx
        // benchmarks read one each.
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
    const std::size_t length = std::strlen(field);
    // A line looks like "VmRSS:    40000 kB": the prefix is matched, then atol skips the blanks
    // and stops at the unit, giving 40000. A field that is not found gives 0.
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
    return 0;
}
// Start must run right before the measured work and Added right after it, since the kernel keeps
// one peak for the whole process.
struct PeakMemory {
    long base = 0;
    void Start()
    {
        // The temporary stream is destroyed at the end of this statement, so the reset has reached
        // the kernel before the base is read.
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
        base = StatusKb("VmRSS:");
    }
    // The kernel's figures are in kB: a peak of 45000 over a base of 40000 gives 5000 * 1024 =
    // 5120000 bytes.
    double Added() const { return static_cast<double>(StatusKb("VmHWM:") - base) * 1024.0; }
};

// Marks the benchmark as failed but does not leave the caller. After a failure ahead of the loop
// the library does not enter the loop, which is what keeps an unready fixture's null pointers from
// being used.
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
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, s.certificate);
    for (auto _ : state) {
        BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        // PKCS7_BINARY keeps OpenSSL from translating the content to MIME canonical form, so the
        // 1024 bytes are enveloped as they are.
        PKCS7* message = PKCS7_encrypt(recipients, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
        unsigned char* der = nullptr;
        // Encoding is part of the measured work, as the module's call also ends in a finished
        // message. With `der` null, OpenSSL allocates the buffer, hence the OPENSSL_free.
        const int length = i2d_PKCS7(message, &der);
        Check(state, length > 0, "PKCS7_encrypt");
        benchmark::DoNotOptimize(der);
        OPENSSL_free(der);
        PKCS7_free(message);
        BIO_free(in);
    }
    // Frees the stack alone; the certificate in it belongs to the fixture.
    sk_X509_free(recipients);
}
BENCHMARK(OpenSslEncrypt1KiB)->Unit(benchmark::kMicrosecond);

void DecryptMessage1KiB(benchmark::State& state)
{
    Shared& s = Fixture();
    Check(state, s.ready, "no fixture");
    for (auto _ : state) {
        lz::Bstr text;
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
        // d2i_PKCS7 moves the pointer it is given past what it parsed, so each pass starts from a
        // fresh copy.
        const unsigned char* p = s.messageDer.data();
        PKCS7* message = d2i_PKCS7(nullptr, &p, static_cast<long>(s.messageDer.size()));
        BIO* out = BIO_new(BIO_s_mem());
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
    Shared& s = Fixture();
    Check(state, Files(), "no fixture");
    const lz::Bstr src(lz::Utf8ToUtf16(s.folder + source));
    const lz::Bstr dst(lz::Utf8ToUtf16(s.folder + destination));
    PeakMemory peak;
    // Overwritten on each pass, so the counter reports the last one.
    double added = 0;
    for (auto _ : state) {
        peak.Start();
        VARIANT_BOOL written = VARIANT_FALSE;
        Check(state, member(s, src.get(), dst.get(), &written) == S_OK, what);
        added = peak.Added();
    }
    // Counts the plain file's size for the Base64 forms as well, though their text is about a
    // third longer, so that the throughputs can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_MiB"] = added / (1 << 20);
}

void EncryptFileEx100MiB(benchmark::State& state, OPTION opt, const char* destination)
{
    FileMember100MiB(state, "source.bin", destination, "EncryptFileEx",
                     [opt](Shared& s, BSTR src, BSTR dst, VARIANT_BOOL* written) {
                         return s.recipients->EncryptFileEx(src, dst, opt, written);
                     });
}
// The capture's label becomes part of the name, "EncryptFileEx100MiB/bytes", under which main
// looks up the results; renaming one means changing the other.
BENCHMARK_CAPTURE(EncryptFileEx100MiB, bytes, OPTION(0), "encrypted.p7m")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The Base64 form, for its memory.
BENCHMARK_CAPTURE(EncryptFileEx100MiB, base64, OPTION(4), "encrypted.b64")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What openssl cms -encrypt/-decrypt -stream does for one recipient: the content
// key wrapped (or unwrapped) with the RSA key, then des-ede3-cbc over the file a
// piece at a time, read from one file and written to another.
bool OpenSslStreamFile(Shared& s, bool encrypt, const std::string& in, const std::string& out)
{
    unsigned char key[24];
    unsigned char iv[8];
    // Drawn anew in both directions. When decrypting, the unwrapped key is not fed to the cipher:
    // unwrapping is done for its cost, and the cipher does the same work with any key.
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    // Kept between calls: an encryption leaves its wrapped key here for a later decryption, so one
    // must have run first.
    static Bytes wrapped;
    EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new(s.key, nullptr);
    std::size_t size = 512;
    Bytes unwrapped(512);
    bool ok = false;
    if (encrypt) {
        wrapped.resize(512);
        // `size` goes in as the buffer's room, 512, and comes out as the length written: 256 for
        // the 2048-bit key, to which `wrapped` is then cut.
        ok = EVP_PKEY_encrypt_init(keyContext) == 1 &&
             EVP_PKEY_encrypt(keyContext, wrapped.data(), &size, key, sizeof key) == 1;
        wrapped.resize(size);
    } else {
        ok = EVP_PKEY_decrypt_init(keyContext) == 1 &&
             EVP_PKEY_decrypt(keyContext, unwrapped.data(), &size, wrapped.data(), wrapped.size()) == 1;
    }
    EVP_PKEY_CTX_free(keyContext);
    if (!ok) return false;
    std::FILE* source = std::fopen(in.c_str(), "rb");
    std::FILE* destination = std::fopen(out.c_str(), "wb");
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ok = source && destination &&
         EVP_CipherInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1;
    Bytes piece(std::size_t{1} << 20);
    // The cipher may hold back part of a block and give it out with the next piece, so the output
    // needs room for one 8-byte block more than the input.
    Bytes done(piece.size() + 8);
    while (ok) {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), source);
        if (got == 0) break;
        int produced = 0;
        ok = EVP_CipherUpdate(context, done.data(), &produced, piece.data(), static_cast<int>(got)) == 1 &&
             std::fwrite(done.data(), 1, static_cast<std::size_t>(produced), destination) ==
                 static_cast<std::size_t>(produced);
    }
    int produced = 0;
    // The decryption's padding fails (its key is not the one used); the work is done.
    const bool final = EVP_CipherFinal_ex(context, done.data(), &produced) == 1;
    // Padding adds a whole block when the input is a multiple of 8, as here: 104857600 bytes
    // encrypt to 104857608.
    if (final) std::fwrite(done.data(), 1, static_cast<std::size_t>(produced), destination);
    ok = ok && (final || !encrypt);
    EVP_CIPHER_CTX_free(context);
    if (source) std::fclose(source);
    // fclose writes out what is still buffered, so its result counts. It stands before `ok` in the
    // expression so that the file is closed after an earlier failure too.
    if (destination) ok = std::fclose(destination) == 0 && ok;
    return ok;
}

void OpenSslStreamFile(benchmark::State& state, bool encrypt)
{
    Shared& s = Fixture();
    Check(state, Files(), "no fixture");
    // The ciphertext to read: the encrypted file as the module made it, of the same size.
    const std::string in = s.folder + (encrypt ? "source.bin" : "message.p7m");
    // An encryption outside the measured loop, run for the wrapped key it leaves behind; its
    // output file is not read.
    if (!encrypt && !OpenSslStreamFile(s, true, s.folder + "source.bin", s.folder + "openssl.tmp"))
        return state.SkipWithError("wrap");
    PeakMemory peak;
    double added = 0;
    for (auto _ : state) {
        peak.Start();
        Check(state, OpenSslStreamFile(s, encrypt, in, s.folder + "openssl.out"), "des-ede3-cbc");
        added = peak.Added();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_MiB"] = added / (1 << 20);
}
void OpenSslStreamEncryptFile(benchmark::State& state) { OpenSslStreamFile(state, true); }
void OpenSslStreamDecryptFile(benchmark::State& state) { OpenSslStreamFile(state, false); }
BENCHMARK(OpenSslStreamEncryptFile)->Unit(benchmark::kMillisecond)->Iterations(1);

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
// Decryption takes option 1 for the Base64 text that encryption writes under option 4.
BENCHMARK_CAPTURE(DecryptFileEx100MiB, base64, OPTION(1), "message.b64")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(OpenSslStreamDecryptFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the mean time and peak memory of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Means exist only when a benchmark is repeated; with a single repetition nothing is
            // kept, and main prints 0.000 for the ratios and -1.0 for the peaks.
            if (run.aggregate_name != "mean") continue;
            // Built from the function's name and arguments, without suffixes such as
            // "/iterations:1", so main can look up plain "EncryptFileEx100MiB/bytes".
            const std::string name = run.run_name.function_name + run.run_name.args;
            // The time is in the benchmark's own unit, so two benchmarks compared in a ratio must
            // be registered with the same one.
            means[name] = run.GetAdjustedRealTime();
            if (const auto peak = run.counters.find("peak_MiB"); peak != run.counters.end()) peaks[name] = peak->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> means;
    std::map<std::string, double> peaks;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments = lz::bench::InterleavedArguments(argc, argv);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The mean time of other over that of base.
    auto ratio = [&](const char* base, const char* other) {
        const auto a = reporter.means.find(base), b = reporter.means.find(other);
        // A benchmark left out of the run, or a base of zero, gives 0.0 rather than a division by
        // zero.
        return a == reporter.means.end() || b == reporter.means.end() || a->second == 0 ? 0.0 : b->second / a->second;
    };
    auto peak = [&](const char* name) {
        const auto found = reporter.peaks.find(name);
        return found == reporter.peaks.end() ? -1.0 : found->second;
    };
    // OpenSSL is the base here, so the figure is the module's time over OpenSSL's: 110 µs against
    // 100 µs prints 1.100, and lower is better.
    std::printf("\nEncryptMessage 1 KiB / PKCS7_encrypt: %.3f times the time (goal at most 1.10)\n",
                ratio("OpenSslEncrypt1KiB", "EncryptMessage1KiB"));
    std::printf("DecryptMessage 1 KiB / PKCS7_decrypt: %.3f times the time (goal at most 1.10)\n",
                ratio("OpenSslDecrypt1KiB", "DecryptMessage1KiB"));
    // The size really used; the benchmarks' names say 100MiB whatever LZ_BENCH_FILE_MIB holds.
    const std::size_t mib = kFileSize >> 20;
    // The module is the base this time. Both sides process the same number of bytes, so OpenSSL's
    // time over the module's is the module's relative throughput: 950 ms against 1000 ms prints
    // 0.950, and higher is better.
    std::printf("EncryptFileEx %zu MiB / openssl's streamed encryption: %.3f times the throughput (goal at least 0.95); "
                "Base64 %.3f\n",
                mib, ratio("EncryptFileEx100MiB/bytes", "OpenSslStreamEncryptFile"),
                ratio("EncryptFileEx100MiB/base64", "OpenSslStreamEncryptFile"));
    std::printf("DecryptFileEx %zu MiB / openssl's streamed decryption: %.3f times the throughput (goal at least 0.95); "
                "Base64 %.3f\n",
                mib, ratio("DecryptFileEx100MiB/bytes", "OpenSslStreamDecryptFile"),
                ratio("DecryptFileEx100MiB/base64", "OpenSslStreamDecryptFile"));
    std::printf("Peak memory added (MiB, goal at most 32): EncryptFileEx %.1f, Base64 %.1f; DecryptFileEx %.1f, Base64 "
                "%.1f; openssl streamed %.1f and %.1f\n",
                peak("EncryptFileEx100MiB/bytes"), peak("EncryptFileEx100MiB/base64"), peak("DecryptFileEx100MiB/bytes"),
                peak("DecryptFileEx100MiB/base64"), peak("OpenSslStreamEncryptFile"), peak("OpenSslStreamDecryptFile"));
    benchmark::Shutdown();
    return 0;
}
