// Verify of a three-certificate chain with the intermediate's CRL in the "CA" store,
// beside OpenSSL's X509_verify_cert with the same certificates and CRL; Verify with
// the CRL from the user's cache beside Verify without revocation checking, and
// OpenSSL's own cost of the CRL check for comparison. The pairs
// run in alternating rounds in one process; the medians' ratios are printed last.
#include "platform/crypt/crypt.h"
#include "src/control/certificate.h"
#include "tests/platform/crypt/chain/loopback_http_server.h"
#include "tests/support/test_certificates.h"

#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lz::test;
using Der = std::vector<std::uint8_t>;
// Passed both to the calls that add certificates and CRLs to a store and to the one that builds a
// certificate context.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Makes a CRL for the CA named `issuer`, signed with test key `signer`. That key has to be the one
// the CA's certificate was made with, or the CRL's signature will not verify.
Der List(const std::string& issuer, int signer)
{
    CrlSpec spec;
    spec.issuer = {{"CN", issuer}};
    spec.signer = TestKey(signer);
    // Starts an hour back and ends a week ahead, so the list is current for the whole run;
    // OpenSSL's check rejects a CRL outside these two times.
    spec.thisUpdate = std::time(nullptr) - 3600;
    spec.nextUpdate = std::time(nullptr) + 7 * 86400;
    // The single revoked serial is 07, while both end certificates carry 42: the lookup has a real
    // entry to pass over and the chain stays good.
    spec.revoked = {{0x07}};
    return MakeCrl(spec);
}

// Puts one DER item into a system store of the current user. A failed add throws, so no benchmark
// runs with an incomplete chain.
void Add(const char16_t* store, const Der& der, bool crl = false)
{
    const lz::CertStorePtr opened(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store));
    const BOOL added =
        crl ? CertAddEncodedCRLToStore(opened.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_ALWAYS, nullptr)
            : CertAddEncodedCertificateToStore(opened.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr);
    if (!added) throw std::runtime_error("store add");
}

struct Fixture {
    // The DER is kept so that BareX509VerifyCert parses the very bytes that were put into the
    // stores.
    Der root, intermediate, end, crl;
    lz::ComPtr<lz::Certificate> storeListed; // its CRL is in "CA"
    lz::ComPtr<lz::Certificate> cacheListed; // its CRL came over HTTP and sits in the cache

    // Fills the stores first, then verifies: Verify is handed just the end certificate, so the
    // rest of the chain has to be in place by then.
    Fixture()
    {
        // The key numbers tie the chain together: 0 for the root, 1 for the intermediate, which
        // also signs the end certificate and the CRL, and 2 for the end certificate.
        root = MakeCertificate(CaSpec("Bench Root", "", 0, 0));
        intermediate = MakeCertificate(CaSpec("Bench Intermediate", "Bench Root", 1, 0));
        CertificateSpec endSpec;
        endSpec.subject = {{"CN", "Bench End"}};
        endSpec.issuer = Name{{"CN", "Bench Intermediate"}};
        endSpec.key = TestKey(2);
        endSpec.signer = TestKey(1);
        endSpec.serial = {0x42};
        end = MakeCertificate(endSpec);
        crl = List("Bench Intermediate", 1);
        Add(u"ROOT", root);
        Add(u"CA", intermediate);
        Add(u"CA", crl, true);
        storeListed = Wrap(end);

        // A second intermediate whose list only its distribution point serves.
        Add(u"CA", MakeCertificate(CaSpec("Served Intermediate", "Bench Root", 3, 0)));
        // Has to be started before the end certificate is made, because the server's URL goes into
        // the certificate's distribution point.
        LoopbackHttpServer server(LoopbackHttpServer::Mode::Serve, List("Served Intermediate", 3));
        // The rest of endSpec is reused, so both end certificates share subject, key and serial
        // and differ in issuer, signer and the added extension.
        endSpec.issuer = Name{{"CN", "Served Intermediate"}};
        endSpec.signer = TestKey(3);
        endSpec.extensions = {{"crlDistributionPoints", "URI:" + server.Url("/served.crl")}};
        cacheListed = Wrap(MakeCertificate(endSpec));
        if (VerifyOnce(cacheListed, 1) != 0) throw std::runtime_error("first fetch");
        server.Stop(); // from here on the cache alone serves it
        // Both must still give 0 with the server stopped, which shows that the timed calls need no
        // download.
        if (VerifyOnce(storeListed, 1) != 0 || VerifyOnce(cacheListed, 1) != 0) throw std::runtime_error("verify");
    }
    static lz::ComPtr<lz::Certificate> Wrap(const Der& der)
    {
        const lz::CertContextPtr context(
            CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
        lz::ComPtr<lz::Certificate> object;
        if (FAILED(lz::WrapCertificate(context.get(), 0, 0, object))) throw std::runtime_error("wrap");
        return object;
    }
    // Separates two outcomes: a failed HRESULT throws, while the verdict on the chain is returned,
    // 0 being good. Starting at -1 keeps an unset result from passing as 0.
    static LONG VerifyOnce(const lz::ComPtr<lz::Certificate>& certificate, LONG checkCRL)
    {
        LONG ret = -1;
        if (FAILED(certificate->Verify(checkCRL, &ret))) throw std::runtime_error("Verify failed");
        return ret;
    }
};

// Built on the first call, which main makes before any benchmark is registered, so key work and
// the HTTP fetch stay out of the timings.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// d2i_X509 moves the pointer it is given, hence the local copy. The caller owns the result and
// frees it with X509_free.
X509* Parsed(const Der& der)
{
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

void VerifyWithStoreCrl(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::VerifyOnce(f.storeListed, 1));
}

// The same work for OpenSSL alone: the certificates and the CRL parsed once, the
// chain built and checked with the CRL each time.
void BareX509VerifyCert(benchmark::State& state, bool withCrl)
{
    Fixture& f = Shared();
    X509_STORE* store = X509_STORE_new();
    X509* root = Parsed(f.root);
    X509* intermediate = Parsed(f.intermediate);
    X509* end = Parsed(f.end);
    const unsigned char* p = f.crl.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(f.crl.size()));
    // The store takes its own reference, so the X509_free of the root further down is still
    // needed.
    X509_STORE_add_cert(store, root);
    if (withCrl) {
        X509_STORE_add_crl(store, crl);
        // This flag checks the end certificate alone, for which the intermediate's CRL is enough.
        // Checking the whole chain would also demand a CRL from the root, and there is none.
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
    }
    // The intermediate is offered as untrusted: OpenSSL may build the path through it, but the
    // path has to end at the root in the store.
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, intermediate);
    for (auto _ : state) {
        // A context serves one verification, so its creation and release are part of the measured
        // time.
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, store, end, untrusted);
        // Success is exactly 1; errors can also be negative, so testing for nonzero would not do.
        if (X509_verify_cert(context) != 1) state.SkipWithError("not verified");
        X509_STORE_CTX_free(context);
    }
    // Frees the stack but not its elements, so the intermediate is freed separately below.
    sk_X509_free(untrusted);
    X509_CRL_free(crl);
    X509_free(end);
    X509_free(intermediate);
    X509_free(root);
    X509_STORE_free(store);
}

void VerifyWithCachedCrl(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::VerifyOnce(f.cacheListed, 1));
}

// Uses the same certificate object as VerifyWithCachedCrl and changes only the flag, so their
// ratio shows the price of revocation checking.
void VerifyWithoutRevocation(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::VerifyOnce(f.cacheListed, 0));
}

// Keeps every run's time per benchmark, to print the medians' ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints as usual through the base class, then keeps plain runs and leaves out aggregates such
    // as mean or deviation. The key is the bare function name, so the rounds registered under one
    // name end up in one list.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    double Median(const std::string& name)
    {
        auto& values = times_[name];
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        // With five runs this is index 2, the true middle; with an even count it is the upper of
        // the two middle values, for four runs the third.
        return values[values.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Shared();
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        // Registering the same names again in every round makes the order A, B, C, D, E, A, B and
        // so on, so a slow drift of the machine touches both sides of a ratio alike. All use
        // microseconds, as the ratios divide the reported times directly.
        benchmark::RegisterBenchmark("VerifyWithStoreCrl", VerifyWithStoreCrl)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BareX509VerifyCert", BareX509VerifyCert, true)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("VerifyWithCachedCrl", VerifyWithCachedCrl)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("VerifyWithoutRevocation", VerifyWithoutRevocation)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BareX509VerifyCertWithoutCrl", BareX509VerifyCert, false)
            ->Unit(benchmark::kMicrosecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nVerify with the CRL in the store / bare X509_verify_cert: %.2f\n",
                reporter.Median("VerifyWithStoreCrl") / reporter.Median("BareX509VerifyCert"));
    std::printf("Verify with the cached CRL / Verify without revocation checking: %.2f\n",
                reporter.Median("VerifyWithCachedCrl") / reporter.Median("VerifyWithoutRevocation"));
    // What the CRL check costs OpenSSL itself, for comparison with the line above.
    std::printf("bare X509_verify_cert with the CRL / without it: %.2f\n",
                reporter.Median("BareX509VerifyCert") / reporter.Median("BareX509VerifyCertWithoutCrl"));
    // The two sides check different end certificates, one under "Served Intermediate" and one
    // under "Bench Intermediate", but both chains have three certificates.
    std::printf("Verify without revocation checking / bare X509_verify_cert without the CRL: %.2f\n",
                reporter.Median("VerifyWithoutRevocation") / reporter.Median("BareX509VerifyCertWithoutCrl"));
    benchmark::Shutdown();
    return 0;
}
