// Message signing beside OpenSSL doing the same work with the same key, in one run,
// interleaved and repeated:
//   SignMessage of 1 KiB            beside PKCS7_sign (MD5, no attributes, detached)
//   VerifySignature of it, each     beside PKCS7_verify of the same signatures
//   time with a signer the process
//   has not seen before
//   SignFileEx of 100 MiB, opt 16   beside OpenSSL's MD5 of the file and one signature,
//                                   and beside OpenSSL making the same attached file
// and the peak memory each file signature adds, measured in a child process of its
// own (LZ_BENCH_FILE_MIB sets the file's size for that measure, 100 by default).
// The ratios come last. The benchmark runs in a temporary profile.
#include "bench/interleaved_arguments.h"
#include "bench/self_signed.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"
#include "src/control/certificate.h"
#include "src/control/control.h"
#include "src/foundation/base64.h"

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Used twice in TheSigner, to create the container and to link the certificate to it; the two have
// to agree.
constexpr char16_t kContainer[] = u"signing-bench";
constexpr std::size_t kFileSize = 100u << 20;

// The size of the file whose peak memory is measured: LZ_BENCH_FILE_MIB, else 100 MiB.
std::size_t PeakFileSize()
{
    // The value is in MiB and the shift turns it into bytes: 250 becomes 262,144,000. Text without
    // leading digits reads as 0.
    const char* mib = std::getenv("LZ_BENCH_FILE_MIB");
    return mib ? static_cast<std::size_t>(std::strtoul(mib, nullptr, 10)) << 20 : kFileSize;
}

// One RSA key seen from both sides: key and certificate serve the OpenSSL benchmarks, object the
// control's. The raw pointers are kept for the life of the process.
struct Signer {
    EVP_PKEY* key = nullptr; // the container's key pair, for OpenSSL's side
    X509* certificate = nullptr;
    lz::ComPtr<lz::Certificate> object;
};

// Made once, on the first call. If the container or its key cannot be created, the members stay
// null, and the benchmarks that test them skip with an error.
const Signer& TheSigner()
{
    static Signer signer = [] {
        Signer made;
        lz::ProviderPtr provider;
        lz::KeyPtr handle;
        // CryptGenKey takes the key length in the upper 16 bits of its flags, hence 2048u << 16
        // for a 2048-bit key.
        if (!CryptAcquireContextW(provider.put(), kContainer, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGenKey(provider.get(), AT_SIGNATURE, (2048u << 16), handle.put()))
            return made;
        // The pair is taken out of the container rather than generated apart, so that both sides
        // sign with the same key and their times can be compared.
        made.key = lz::KeyPairOf(handle.get()).release();
        made.certificate = lz::bench::SelfSignedCertificate(made.key, "Bench Signer", 0x2a).release();
        unsigned char* der = nullptr;
        const int length = i2d_X509(made.certificate, &der);
        lz::CertContextPtr context(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der,
                                                                static_cast<DWORD>(length)));
        OPENSSL_free(der);
        // A context made from bare DER knows no private key. This property names the container,
        // and its key spec must be AT_SIGNATURE, as in CryptGenKey above.
        lz::KeyProviderInfo link;
        link.containerName = kContainer;
        link.providerName = MS_ENHANCED_PROV_W;
        link.providerType = PROV_RSA_FULL;
        link.keySpec = AT_SIGNATURE;
        // A failure of any of these steps leaves object empty while key and certificate remain, so
        // the OpenSSL benchmarks can still run.
        if (!context || !lz::SetKeyProviderInfo(context.get(), link) ||
            lz::WrapCertificate(context.get(), 0, 0, made.object) != S_OK)
            made.object = {};
        return made;
    }();
    return signer;
}

// 1024 ASCII characters, kept as bytes for OpenSSL and as UTF-16 in Message() for the control.
// Both must spell the same text, because VerifySignature checks the wide form against signatures
// made over the bytes.
const std::string kMessage(1024, 'm');
const lz::Bstr& Message()
{
    static const lz::Bstr message(std::u16string(kMessage.begin(), kMessage.end()));
    return message;
}

void SignMessage(benchmark::State& state)
{
    const Signer& signer = TheSigner();
    if (!signer.object) return state.SkipWithError("no signer");
    for (auto _ : state) {
        lz::Bstr signature;
        if (signer.object->SignMessage(Message().get(), OUTPUT_BASE64, signature.out()) != S_OK)
            return state.SkipWithError("SignMessage failed");
        // Keeps the compiler from treating the result as unused and dropping work that leads to
        // it.
        benchmark::DoNotOptimize(signature.get());
    }
}
BENCHMARK(SignMessage)->Unit(benchmark::kMicrosecond);

void OpenSslPkcs7Sign(benchmark::State& state)
{
    const Signer& signer = TheSigner();
    if (!signer.key) return state.SkipWithError("no signer");
    // PKCS7_PARTIAL holds back the digesting until PKCS7_final, which leaves room to add a signer
    // with a chosen digest. PKCS7_BINARY stops OpenSSL from translating line ends in the content.
    constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL;
    for (auto _ : state) {
        BIO* data = BIO_new_mem_buf(kMessage.data(), static_cast<int>(kMessage.size()));
        // Certificate and key are null here because passing them would add a signer with OpenSSL's
        // default digest; PKCS7_sign_add_signer names MD5 instead.
        PKCS7* message = PKCS7_sign(nullptr, nullptr, nullptr, data, kFlags);
        PKCS7_sign_add_signer(message, signer.certificate, signer.key, EVP_md5(), kFlags);
        if (PKCS7_final(message, data, kFlags) != 1) return state.SkipWithError("PKCS7_final failed");
        unsigned char* der = nullptr;
        benchmark::DoNotOptimize(i2d_PKCS7(message, &der));
        OPENSSL_free(der);
        PKCS7_free(message);
        BIO_free(data);
    }
}
BENCHMARK(OpenSslPkcs7Sign)->Unit(benchmark::kMicrosecond);

// Signatures of the message by signers the process has not met: one certificate
// each (the same key), as many as the verifications of one run take.
constexpr int kVerifications = 400;
// Matches the repetition count that InterleavedArguments puts on the command line. With 400
// verifications a repetition, 2,000 signatures are used; the loop below makes 2,064. A run of six
// repetitions would take 2,400 and start over from the first, so raise this together with the
// count.
constexpr int kRepetitions = 5;
// The same signature in the two forms the two sides read: base64 text for the control, DER for
// d2i_PKCS7.
struct FreshSignature {
    lz::Bstr base64;
    std::vector<unsigned char> der;
};
// Signs all the messages on the first call, which takes a while, so main makes the call before any
// timing starts. Without a signing key the vector is empty, which VerifySignature tests before it
// indexes.
const std::vector<FreshSignature>& FreshSignatures()
{
    static const std::vector<FreshSignature> signatures = [] {
        std::vector<FreshSignature> made;
        const Signer& signer = TheSigner();
        if (!signer.key) return made;
        constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL;
        // Interleaving runs each benchmark's repetitions apart: enough for all of them.
        for (int i = 0; i < kVerifications * kRepetitions + 64; ++i) {
            // Name and serial both change with i: the first is "Fresh Signer 0" with serial 1000,
            // the last "Fresh Signer 2063" with serial 3063. The key stays the same, so only the
            // certificates are new.
            const std::string name = "Fresh Signer " + std::to_string(i);
            lz::X509Ptr certificate = lz::bench::SelfSignedCertificate(signer.key, name.c_str(), 1000 + i);
            BIO* data = BIO_new_mem_buf(kMessage.data(), static_cast<int>(kMessage.size()));
            PKCS7* message = PKCS7_sign(nullptr, nullptr, nullptr, data, kFlags);
            // PKCS7_NOCERTS is not set, so the certificate travels inside the message; that is
            // where PKCS7_verify finds it, being given no other certificates.
            PKCS7_sign_add_signer(message, certificate.get(), signer.key, EVP_md5(), kFlags);
            PKCS7_final(message, data, kFlags);
            unsigned char* der = nullptr;
            const int length = i2d_PKCS7(message, &der);
            FreshSignature fresh;
            fresh.der.assign(der, der + length);
            const std::string text = lz::Base64Encode(std::span<const BYTE>(der, static_cast<std::size_t>(length)));
            fresh.base64 = lz::Bstr(std::u16string(text.begin(), text.end()));
            made.push_back(std::move(fresh));
            OPENSSL_free(der);
            PKCS7_free(message);
            BIO_free(data);
        }
        return made;
    }();
    return signatures;
}

void VerifySignature(benchmark::State& state)
{
    lz::ComPtr<lz::Control> control;
    // Asking for the signatures here also builds them, if they are not there yet, before the loop
    // is timed.
    if (lz::MakeObject<lz::Control>(control) != S_OK || FreshSignatures().empty())
        return state.SkipWithError("no control");
    static std::size_t next = 0; // across repetitions: every signer is new
    for (auto _ : state) {
        // The index carries on where the last repetition stopped, so the second one starts at 400.
        // The modulo keeps it in range once the signatures run out.
        const FreshSignature& fresh = FreshSignatures()[next++ % FreshSignatures().size()];
        ICertificate* signer = nullptr;
        if (control->VerifySignature(Message().get(), fresh.base64.get(), INPUT_BASE64, &signer) != S_OK || !signer)
            return state.SkipWithError("VerifySignature failed");
        // The signer comes back with a reference that the caller owns; releasing it here keeps
        // objects from piling up over the iterations.
        signer->Release();
    }
}
// The fixed count is what bounds the demand for signatures. Left to choose, the library would run
// as many iterations as it needs for a steady time.
BENCHMARK(VerifySignature)->Unit(benchmark::kMicrosecond)->Iterations(kVerifications);

void OpenSslPkcs7Verify(benchmark::State& state)
{
    // The store can stay empty: PKCS7_NOVERIFY skips the check of the signer's certificate chain,
    // while the signature over the content is still checked.
    X509_STORE* store = X509_STORE_new();
    // A counter of its own, so that this benchmark walks through the same signatures in the same
    // order as VerifySignature.
    static std::size_t next = 0;
    for (auto _ : state) {
        const FreshSignature& fresh = FreshSignatures()[next++ % FreshSignatures().size()];
        const unsigned char* cursor = fresh.der.data();
        PKCS7* message = d2i_PKCS7(nullptr, &cursor, static_cast<long>(fresh.der.size()));
        BIO* content = BIO_new_mem_buf(kMessage.data(), static_cast<int>(kMessage.size()));
        // The signatures are detached, so the message has to be supplied through content.
        if (!message || PKCS7_verify(message, nullptr, store, content, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
            return state.SkipWithError("PKCS7_verify failed");
        BIO_free(content);
        PKCS7_free(message);
    }
    X509_STORE_free(store);
}
BENCHMARK(OpenSslPkcs7Verify)->Unit(benchmark::kMicrosecond)->Iterations(kVerifications);

std::string ScratchFile(const char* name)
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    return std::string(profile ? profile : "/tmp") + "/" + name;
}

// Writes whole blocks of 1 MiB, so a size between two multiples is rounded up; the sizes passed
// here are multiples, 100 blocks for kFileSize. The bytes follow a fixed pattern, 7, 138, 13 and
// so on modulo 256, so the content is the same in every run.
std::string MakeFile(const char* name, std::size_t size)
{
    const std::string made = ScratchFile(name);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(made, std::ios::binary);
    for (std::size_t written = 0; written < size; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return made;
}

const std::string& BigFile()
{
    static const std::string path = MakeFile("big.bin", kFileSize);
    return path;
}

// Shares big.bin when the measured size is the default one, and writes a second file only when
// LZ_BENCH_FILE_MIB asks for another size.
const std::string& PeakFile()
{
    static const std::string path = PeakFileSize() == kFileSize ? BigFile() : MakeFile("peak.bin", PeakFileSize());
    return path;
}

// Success takes both an S_OK and the written flag. Repeated calls use the same destination,
// big.p7, so the signatures do not fill the disk.
bool SignFile(const std::string& path)
{
    const lz::Bstr source(std::u16string(path.begin(), path.end()));
    const std::string out = ScratchFile("big.p7");
    const lz::Bstr destination(std::u16string(out.begin(), out.end()));
    VARIANT_BOOL written = VARIANT_FALSE;
    return TheSigner().object->SignFileEx(source.get(), destination.get(), INNER_CONTENT, &written) == S_OK && written;
}
bool SignBigFile() { return SignFile(BigFile()); }
// PeakGrowthKiB takes a plain function without arguments, so the path is bound in a small function
// like this one.
bool SignPeakFile() { return SignFile(PeakFile()); }

// Reads through one 1 MiB buffer, so its memory does not grow with the file; this makes it the low
// mark in the peak memory figures.
bool OpenSslDigestAndSign(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_md5(), nullptr);
    std::vector<unsigned char> chunk(1 << 20);
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file))
        EVP_DigestUpdate(digest, chunk.data(), got);
    std::fclose(file);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdSize = 0;
    EVP_DigestFinal_ex(digest, md, &mdSize);
    EVP_MD_CTX_free(digest);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(TheSigner().key, nullptr);
    // signatureSize goes in as the room available and comes out as the length used: a 2048-bit key
    // fills 256 of the 512 bytes.
    unsigned char signature[512];
    std::size_t signatureSize = sizeof signature;
    // The order is fixed: the context must be initialised for signing before it takes settings.
    // EVP_PKEY_sign gets the finished digest, and naming MD5 makes it wrap that digest with its
    // algorithm identifier before padding.
    const bool signedOk = EVP_PKEY_sign_init(context) == 1 &&
                          EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                          EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1 &&
                          EVP_PKEY_sign(context, signature, &signatureSize, md, mdSize) == 1;
    EVP_PKEY_CTX_free(context);
    return signedOk;
}
bool OpenSslDigestAndSignBigFile() { return OpenSslDigestAndSign(BigFile()); }
bool OpenSslDigestAndSignPeakFile() { return OpenSslDigestAndSign(PeakFile()); }

// The same work as SignFileEx with OpenSSL alone, for comparison: the file read in
// one piece, an attached PKCS#7 signature of it, the DER written to a file.
bool OpenSslAttachedSignatureOfBigFile()
{
    std::FILE* file = std::fopen(BigFile().c_str(), "rb");
    if (!file) return false;
    // A plain new leaves the bytes uninitialised, where std::make_unique would first write zeros
    // over all 100 MiB and add that to the measured time.
    std::unique_ptr<unsigned char[]> content(new unsigned char[kFileSize]);
    const std::size_t got = std::fread(content.get(), 1, kFileSize, file);
    std::fclose(file);
    // Without PKCS7_DETACHED the content is embedded, so the output is a little larger than the
    // file, as an attached signature must be.
    constexpr int kFlags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL;
    BIO* data = BIO_new_mem_buf(content.get(), static_cast<int>(got));
    PKCS7* message = PKCS7_sign(nullptr, nullptr, nullptr, data, kFlags);
    PKCS7_sign_add_signer(message, TheSigner().certificate, TheSigner().key, EVP_md5(), kFlags);
    bool done = PKCS7_final(message, data, kFlags) == 1;
    // The BIO reads content in place without copying it, so it is freed before the buffer. The
    // message holds its own copy after PKCS7_final; dropping the buffer now means that two copies
    // of the file, not three, exist while the DER is made.
    BIO_free(data);
    content.reset();
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(message, &der);
    PKCS7_free(message);
    std::FILE* out = std::fopen(ScratchFile("big-openssl.p7").c_str(), "wb");
    done = done && out && length > 0 && std::fwrite(der, 1, static_cast<std::size_t>(length), out) == static_cast<std::size_t>(length);
    if (out) std::fclose(out);
    OPENSSL_free(der);
    return done;
}

void SignFileEx100MiB(benchmark::State& state)
{
    if (!TheSigner().object) return state.SkipWithError("no signer");
    BigFile();
    for (auto _ : state)
        if (!SignBigFile()) return state.SkipWithError("SignFileEx failed");
    // Lets the library report throughput: four iterations of 104,857,600 bytes make 419,430,400
    // bytes for a repetition.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(SignFileEx100MiB)->Unit(benchmark::kMillisecond)->Iterations(4);

void OpenSslMd5AndSign100MiB(benchmark::State& state)
{
    // Tests the key and not the object, because this side needs nothing from the control.
    if (!TheSigner().key) return state.SkipWithError("no signer");
    BigFile();
    for (auto _ : state)
        if (!OpenSslDigestAndSignBigFile()) return state.SkipWithError("digest and sign failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(OpenSslMd5AndSign100MiB)->Unit(benchmark::kMillisecond)->Iterations(4);

void OpenSslAttachedFile100MiB(benchmark::State& state)
{
    if (!TheSigner().key) return state.SkipWithError("no signer");
    BigFile();
    for (auto _ : state)
        if (!OpenSslAttachedSignatureOfBigFile()) return state.SkipWithError("attached signature failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// The three file benchmarks share the same fixed count, so each repetition handles the same amount
// of data on every side.
BENCHMARK(OpenSslAttachedFile100MiB)->Unit(benchmark::kMillisecond)->Iterations(4);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field)
{
    // A line such as "VmRSS:     5120 kB" gives 5120: strtol skips the blanks after the prefix and
    // stops at the unit. The colon in the prefix keeps a longer field name from matching. A
    // missing field gives -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// The peak resident memory that one run of work adds to a fresh child process.
long PeakGrowthKiB(bool (*work)())
{
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe[0]);
        // The child starts with the pages inherited from the parent, so its resident size now is
        // subtracted from the later peak: 60,000 KiB at the start and a high-water mark of 92,000
        // give 32,000.
        const long start = StatusKiB("VmRSS");
        long grown = -1;
        if (work()) grown = StatusKiB("VmHWM") - start;
        if (write(pipe[1], &grown, sizeof grown) != sizeof grown) _exit(1);
        // _exit skips static destructors and leaves stdio buffers alone; with exit, output still
        // buffered in the parent at the fork could be printed twice.
        _exit(0);
    }
    // The parent must give up its own write end before it reads. Otherwise a child that died
    // without writing would leave the read waiting for an end of file that cannot come.
    close(pipe[1]);
    long grown = -1;
    if (read(pipe[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(pipe[0]);
    int status = 0;
    // Reaps the child after its result has been read, so one measurement is over before the next
    // one forks.
    waitpid(child, &status, 0);
    return grown;
}

// Keeps the mean time of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Repeated benchmarks report aggregates, of which "mean" is kept; a run with a single
    // repetition has none. The key is the bare function name, without the iteration suffix that
    // the console shows. The base class is still called, or nothing would be printed.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.aggregate_name == "mean") means[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> means;
};

} // namespace

// The order carries the measurement: fixtures first, then the forked children, then the
// benchmarks, whose large buffers would otherwise already be part of the parent's memory.
int main(int argc, char** argv)
{
    std::vector<char*> arguments = lz::bench::InterleavedArguments(argc, argv);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Made before the children are forked, so that they only sign.
    TheSigner();
    FreshSignatures();
    BigFile();
    PeakFile();
    // Measured first, from a process that has not yet held a big file.
    const long ours = PeakGrowthKiB(SignPeakFile), theirs = PeakGrowthKiB(OpenSslDigestAndSignPeakFile),
               attached = PeakFileSize() == kFileSize ? PeakGrowthKiB(OpenSslAttachedSignatureOfBigFile) : -1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Gives 0.0 when either mean is missing, as when a filter leaves one benchmark out, or when
    // the divisor is zero. Both sides of a pair are registered with the same time unit, so the
    // units cancel.
    auto ratio = [&](const char* module, const char* openssl) {
        const auto a = reporter.means.find(module), b = reporter.means.find(openssl);
        return a == reporter.means.end() || b == reporter.means.end() || b->second == 0 ? 0.0 : a->second / b->second;
    };
    std::printf("\nSignMessage 1 KiB / PKCS7_sign:            %.3f times the time (goal at most 1.10)\n",
                ratio("SignMessage", "OpenSslPkcs7Sign"));
    std::printf("VerifySignature, a new signer each time / PKCS7_verify: %.3f times the time (goal at most 1.10)\n",
                ratio("VerifySignature", "OpenSslPkcs7Verify"));
    // This is a ratio of times, and the line below prints its inverse as throughput, since both
    // sides handle the same number of bytes: 1.25 times the time is 0.800 times the throughput. A
    // 0 stays 0 and is not inverted.
    const double fileRatio = ratio("SignFileEx100MiB", "OpevOnyIo5KgyLmcd252TlH");
    std::printf("SignFileEx 100 MiB / MD5 and one signature: %.3f times the throughput (goal at least 0.95)\n",
                fileRatio == 0 ? 0.0 : 1 / fileRatio);
    const double sameWork = ratio("SignFileEx100MiB", "OpenSslAttachedFile100MiB");
    std::printf("SignFileEx 100 MiB / OpenSSL's attached signature of the file read whole and written: "
                "%.3f times the throughput\n",
                sameWork == 0 ? 0.0 : 1 / sameWork);
    // The figures are in KiB and are divided by 1024 for MiB. A measurement of -1, from a failed
    // child or from an attached signature not tried because the file has another size, shows as
    // -0.0.
    std::printf("Peak memory added for a file of %zu MiB: SignFileEx %.1f MiB (goal at most 32), OpenSSL's MD5 and "
                "signature %.1f MiB, OpenSSL's attached signature %.1f MiB\n",
                PeakFileSize() >> 20, static_cast<double>(ours) / 1024, static_cast<double>(theirs) / 1024,
                static_cast<double>(attached) / 1024);
    benchmark::Shutdown();
    return 0;
}
