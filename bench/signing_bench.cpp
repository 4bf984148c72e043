// Message signing beside OpenSSL doing the same work with the same key, in one run,
// interleaved and repeated:
//   SignMessage of 1 KiB            beside PKCS7_sign (MD5, no attributes, detached)
//   VerifySignature of it           beside PKCS7_verify of the same signature
//   SignFileEx of 100 MiB, opt 16   beside OpenSSL's MD5 of the file and one signature,
//                                   and beside OpenSSL making the same attached file
// and the peak memory of the last pair, each measured in a child process of its own.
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
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Used twice, to create the container and in the certificate's link. The two must agree, or the
// module would not find the key.
constexpr char16_t kContainer[] = u"signing-bench";
// 104,857,600 bytes, a whole number of 1 MiB blocks and below the limit of int, to which the
// length of the memory BIO is cast.
constexpr std::size_t kFileSize = 100u << 20;

// A failed setup shows in the fields: without a key pair all three are empty, and without a usable
// certificate object only object is. The OpenSSL benchmarks therefore test key and the module's
// test object.
struct Signer {
    EVP_PKEY* key = nullptr; // the container's key pair, for OpenSSL's side
    X509* certificate = nullptr;
    lz::ComPtr<lz::Certificate> object;
};

// Made once, at the first call, and shared by both sides. The key pair and the certificate are
// released from their handles into the static object and stay until the process ends.
const Signer& TheSigner()
{
    static Signer signer = [] {
        Signer made;
        lz::ProviderPtr provider;
        lz::KeyPtr handle;
        // The upper half of the flags is the key length in bits, so 2048 << 16 asks for a 2048-bit
        // key; its signatures are 256 bytes long.
        if (!CryptAcquireContextW(provider.put(), kContainer, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !CryptGenKey(provider.get(), AT_SIGNATURE, (2048u << 16), handle.put()))
            return made;
        made.key = lz::KeyPairOf(handle.get()).release();
        made.certificate = lz::bench::SelfSignedCertificate(made.key, "Bench Signer", 0x2a).release();
        unsigned char* der = nullptr;
        const int length = i2d_X509(made.certificate, &der);
        // The context keeps its own copy of the encoding, so the DER buffer can be freed right
        // after.
        lz::CertContextPtr context(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der,
                                                                static_cast<DWORD>(length)));
        OPENSSL_free(der);
        // The link has to be on the context before WrapCertificate, so that the object made from
        // it can reach the private key when it signs.
        lz::KeyProviderInfo link;
        link.containerName = kContainer;
        link.providerName = MS_ENHANCED_PROV_W;
        link.providerType = PROV_RSA_FULL;
        link.keySpec = AT_SIGNATURE;
        if (!context || !lz::SetKeyProviderInfo(context.get(), link) ||
            lz::WrapCertificate(context.get(), 0, 0, made.object) != S_OK)
            made.object = {};
        return made;
    }();
    return signer;
}

const std::string kMessage(1024, 'm');
// The characters of kMessage as UTF-16, converted once so that the conversion of the test text
// itself is not timed.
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
        // Returning at once matters: a range-for loop over the state does not stop by itself when
        // an error is reported inside it.
        if (signer.object->SignMessage(Message().get(), OUTPUT_BASE64, signature.out()) != S_OK)
            return state.SkipWithError("SignMessage failed");
        benchmark::DoNotOptimize(signature.get());
    }
}
BENCHMARK(SignMessage)->Unit(benchmark::kMicrosecond);

void OpenSslPkcs7Sign(benchmark::State& state)
{
    const Signer& signer = TheSigner();
    if (!signer.key) return state.SkipWithError("no signer");
    // PKCS7_PARTIAL keeps PKCS7_sign from finishing, so that a signer with MD5 can be added
    // afterwards in place of the default digest. PKCS7_NOATTR makes the signature cover the
    // content's digest directly, PKCS7_DETACHED leaves the content out, and PKCS7_BINARY prevents
    // line-ending translation.
    constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL;
    for (auto _ : state) {
        // PKCS7_final reads this BIO to its end, so each pass makes a new one.
        BIO* data = BIO_new_mem_buf(kMessage.data(), static_cast<int>(kMessage.size()));
        PKCS7* message = PKCS7_sign(nullptr, nullptr, nullptr, data, kFlags);
        PKCS7_sign_add_signer(message, signer.certificate, signer.key, EVP_md5(), kFlags);
        // Hashes the content and signs the digest. The steps must keep their order: structure,
        // signer, then this.
        if (PKCS7_final(message, data, kFlags) != 1) return state.SkipWithError("PKCS7_final failed");
        unsigned char* der = nullptr;
        // The encoding is made although nobody reads it, because SignMessage also delivers a
        // finished, encoded signature.
        benchmark::DoNotOptimize(i2d_PKCS7(message, &der));
        OPENSSL_free(der);
        PKCS7_free(message);
        BIO_free(data);
    }
}
BENCHMARK(OpenSslPkcs7Sign)->Unit(benchmark::kMicrosecond);

// The default SignMessage of the message, made once.
const lz::Bstr& Signature()
{
    // Stays empty if there is no signer or signing failed, and VerifySignature tests for that
    // before its loop.
    static const lz::Bstr signature = [] {
        lz::Bstr made;
        if (TheSigner().object) static_cast<void>(TheSigner().object->SignMessage(Message().get(), OUTPUT_BASE64, made.out()));
        return made;
    }();
    return signature;
}

void VerifySignature(benchmark::State& state)
{
    lz::ComPtr<lz::Control> control;
    if (lz::MakeObject<lz::Control>(control) != S_OK || Signature().empty()) return state.SkipWithError("no control");
    for (auto _ : state) {
        // The call returns a reference that we own, so each pass must release it or the signer
        // objects would pile up.
        ICertificate* signer = nullptr;
        if (control->VerifySignature(Message().get(), Signature().get(), INPUT_BASE64, &signer) != S_OK || !signer)
            return state.SkipWithError("VerifySignature failed");
        signer->Release();
    }
}
BENCHMARK(VerifySignature)->Unit(benchmark::kMicrosecond);

void OpenSslPkcs7Verify(benchmark::State& state)
{
    // Base64 is plain ASCII, so narrowing each UTF-16 unit to a char loses nothing. Decoding is
    // done once, outside the timed loop.
    const std::string text(Signature().view().begin(), Signature().view().end());
    const lz::ByteBuffer der = lz::Base64Decode(text);
    // Left empty on purpose of the flags below: PKCS7_NOVERIFY skips the check of the certificate
    // chain, so no trusted root is needed for the self-signed certificate.
    X509_STORE* store = X509_STORE_new();
    for (auto _ : state) {
        const unsigned char* cursor = der.data();
        PKCS7* message = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
        BIO* content = BIO_new_mem_buf(kMessage.data(), static_cast<int>(kMessage.size()));
        // The signature itself is still checked, over the 1024 single bytes of kMessage, with the
        // certificate taken from the message. Success therefore also shows that SignMessage signed
        // those bytes.
        if (!message || PKCS7_verify(message, nullptr, store, content, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
            return state.SkipWithError("PKCS7_verify failed");
        BIO_free(content);
        PKCS7_free(message);
    }
    X509_STORE_free(store);
}
BENCHMARK(OpenSslPkcs7Verify)->Unit(benchmark::kMicrosecond);

std::string ScratchFile(const char* name)
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    return std::string(profile ? profile : "/tmp") + "/" + name;
}

// Writes the file at the first call and afterwards returns its path alone, so callers that measure
// call it beforehand.
const std::string& BigFile()
{
    static const std::string path = [] {
        const std::string made = ScratchFile("big.bin");
        // One 1 MiB block is written 100 times. Its bytes follow a fixed pattern, 7 for i = 0 and
        // 138 for i = 1, so each run signs the same content.
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(made, std::ios::binary);
        for (std::size_t written = 0; written < kFileSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return made;
    }();
    return path;
}

// Takes no arguments and returns a bool, like the two functions after it, so that PeakGrowthKiB
// can run any of the three. TheSigner().object must not be empty. Success needs both the result
// code and the written flag.
bool SignBigFile()
{
    const lz::Bstr source(std::u16string(BigFile().begin(), BigFile().end()));
    const std::string out = ScratchFile("big.p7");
    const lz::Bstr destination(std::u16string(out.begin(), out.end()));
    VARIANT_BOOL written = VARIANT_FALSE;
    return TheSigner().object->SignFileEx(source.get(), destination.get(), INNER_CONTENT, &written) == S_OK && written;
}

// The lower bound of the work: one pass over the file and one RSA operation. It reads 1 MiB at a
// time, so its memory does not depend on the file's size, and the signature is not stored.
bool OpenSslDigestAndSignBigFile()
{
    std::FILE* file = std::fopen(BigFile().c_str(), "rb");
    if (!file) return false;
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_md5(), nullptr);
    std::vector<unsigned char> chunk(1 << 20);
    // A read of 0 bytes ends the loop; a shorter last chunk is hashed with the length actually
    // read.
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file))
        EVP_DigestUpdate(digest, chunk.data(), got);
    std::fclose(file);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdSize = 0;
    EVP_DigestFinal_ex(digest, md, &mdSize);
    EVP_MD_CTX_free(digest);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(TheSigner().key, nullptr);
    // 512 bytes leave room for the 256 of a 2048-bit key. signatureSize goes in as the capacity
    // and comes back as the length.
    unsigned char signature[512];
    std::size_t signatureSize = sizeof signature;
    // The calls depend on this order, and && stops at the first that fails. Naming MD5 makes
    // EVP_PKEY_sign wrap the digest in the structure that PKCS #1 v1.5 signatures carry; without
    // it the raw 16 bytes would be padded.
    const bool signedOk = EVP_PKEY_sign_init(context) == 1 &&
                          EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                          EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1 &&
                          EVP_PKEY_sign(context, signature, &signatureSize, md, mdSize) == 1;
    EVP_PKEY_CTX_free(context);
    return signedOk;
}

// The same work as SignFileEx with OpenSSL alone, for comparison: the file read in
// one piece, an attached PKCS#7 signature of it, the DER written to a file.
bool OpenSslAttachedSignatureOfBigFile()
{
    std::FILE* file = std::fopen(BigFile().c_str(), "rb");
    if (!file) return false;
    // Allocated with new[] so that the memory is not filled with zeros first, as a vector would do
    // before the read overwrites it.
    std::unique_ptr<unsigned char[]> content(new unsigned char[kFileSize]);
    const std::size_t got = std::fread(content.get(), 1, kFileSize, file);
    std::fclose(file);
    // The flags of the message benchmark without PKCS7_DETACHED, so the content goes into the
    // result.
    constexpr int kFlags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL;
    // The BIO reads from content without copying, so the buffer must outlive PKCS7_final.
    BIO* data = BIO_new_mem_buf(content.get(), static_cast<int>(got));
    PKCS7* message = PKCS7_sign(nullptr, nullptr, nullptr, data, kFlags);
    PKCS7_sign_add_signer(message, TheSigner().certificate, TheSigner().key, EVP_md5(), kFlags);
    bool done = PKCS7_final(message, data, kFlags) == 1;
    BIO_free(data);
    // The message holds its own copy by now. Giving the input back before the DER is built keeps
    // three copies of the file from being in memory together.
    content.reset();
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(message, &der);
    PKCS7_free(message);
    std::FILE* out = std::fopen(ScratchFile("big-openssl.p7").c_str(), "wb");
    // An earlier failure, a file that did not open, an empty encoding or a short write all turn
    // the result to false.
    done = done && out && length > 0 && std::fwrite(der, 1, static_cast<std::size_t>(length), out) == static_cast<std::size_t>(length);
    if (out) std::fclose(out);
    OPENSSL_free(der);
    return done;
}

void SignFileEx100MiB(benchmark::State& state)
{
    if (!TheSigner().object) return state.SkipWithError("no signer");
    // Makes the file before the loop, so that writing it is not timed.
    BigFile();
    for (auto _ : state)
        if (!SignBigFile()) return state.SkipWithError("SignFileEx failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// Four passes per repetition, 400 MiB in all, with the same count for the two benchmarks it is
// compared with.
BENCHMARK(SignFileEx100MiB)->Unit(benchmark::kMillisecond)->Iterations(4);

void OpenSslMd5AndSign100MiB(benchmark::State& state)
{
    // Needs only the key pair, so this side can still run when the module's certificate object
    // could not be made.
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
BENCHMARK(OpenSslAttachedFile100MiB)->Unit(benchmark::kMillisecond)->Iterations(4);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // With the colon added, the name matches a whole field and not the start of a longer one. A
    // field that is missing gives -1.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// The peak resident memory that one run of work adds to a fresh child process.
long PeakGrowthKiB(bool (*work)())
{
    // A child of its own gives each piece of work a fresh peak; within one process VmHWM would
    // keep the highest value of whatever ran before.
    const pid_t child = fork();
    if (child == 0) {
        const long start = StatusKiB("VmRSS");
        // _exit skips the exit handlers and stream buffers inherited from the parent, which would
        // otherwise run or be written twice. Status 255 stands for failure.
        if (!work()) _exit(255);
        // An exit status has 8 bits and 255 is taken, so the growth is sent in MiB and capped at
        // 250. For example, 215,000 KiB becomes (215,000 + 1023) / 1024 = 210, which the parent
        // turns back into 215,040 KiB.
        const long grown = StatusKiB("VmHWM") - start;
        // The growth travels back as the exit status, in MiB rounded up.
        _exit(static_cast<int>(std::min<long>((grown + 1023) / 1024, 250)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that was killed by a signal or reported 255 gives -1 in place of a size.
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? static_cast<long>(WEXITSTATUS(status)) * 1024 : -1;
}

// Keeps the mean time of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The mean is an aggregate and exists only when a benchmark is repeated, so a run with one
    // repetition leaves the map empty. The key is the bare function name, without the iteration
    // count that the console shows. Passing the runs on keeps the normal table.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.aggregate_name == "mean") means[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> means;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments = lz::bench::InterleavedArguments(argc, argv);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Made before the children are forked, so that they only sign.
    TheSigner();
    // Made here so that signing it is not part of a benchmark's setup.
    Signature();
    // Each child would otherwise write the file itself, and that would count in its peak.
    BigFile();
    // Measured first, from a process that has not yet held a big file.
    const long ours = PeakGrowthKiB(SignBigFile), theirs = PeakGrowthKiB(OpenSslDigestAndSignBigFile),
               attached = PeakGrowthKiB(OpenSslAttachedSignatureOfBigFile);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Gives the first mean divided by the second, or 0 when either is missing, as with a filter on
    // the command line, or when the divisor is 0. Both sides of a pair use the same time unit, so
    // it cancels out.
    auto ratio = [&](const char* module, const char* openssl) {
        const auto a = reporter.means.find(module), b = reporter.means.find(openssl);
        return a == reporter.means.end() || b == reporter.means.end() || b->second == 0 ? 0.0 : a->second / b->second;
    };
    std::printf("\nSignMessage 1 KiB / PKCS7_sign:            %.3f times the time (goal at most 1.05)\n",
                ratio("SignMessage", "OpenSslPkcs7Sign"));
    std::printf("VerifySignature / PKCS7_verify:            %.3f times the time (goal at most 1.10)\n",
                ratio("VerifySignature", "OpenSslPkcs7Verify"));
    // A ratio of times, turned round for printing because the goal is stated as throughput: 1.25
    // times the time is 1 / 1.25 = 0.8 times the throughput. A missing ratio stays 0 and is not
    // divided by.
    const double fileRatio = ratio("SignFileEx100MiB", "OpevOnyIo5KgyLmcd252TlH");
    std::printf("SignFileEx 100 MiB / MD5 and one signature: %.3f times the throughput (goal at least 0.9)\n",
                fileRatio == 0 ? 0.0 : 1 / fileRatio);
    // The file's size in KiB, 102,400, to match the unit of the peaks: 215,040 / 102,400 prints as
    // 2.10.
    const double file = static_cast<double>(kFileSize) / 1024;
    const double sameWork = ratio("SignFileEx100MiB", "OpenSslAttachedFile100MiB");
    std::printf("SignFileEx 100 MiB / OpenSSL's attached signature of the file read whole and written: "
                "%.3f times the throughput\n",
                sameWork == 0 ? 0.0 : 1 / sameWork);
    std::printf("Peak memory added: SignFileEx %.2f times the file (goal at most 2.5), OpenSSL's MD5 and signature "
                "%.2f, OpenSSL's attached signature %.2f\n",
                static_cast<double>(ours) / file, static_cast<double>(theirs) / file,
                static_cast<double>(attached) / file);
    benchmark::Shutdown();
    return 0;
}
