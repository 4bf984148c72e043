// A read of MyCertificates over a personal store of 1,000, 5,000 and 10,000
// certificates, unfiltered and through a regular-expression subject filter, beside
// parsing the same DER certificates with OpenSSL alone.
#include "platform/base/bstr.h"
#include "platform/base/openssl_handles.h"
#include "platform/com/comptr.h"
#include "platform/crypt/crypt.h"
#include "platform/process/module.h"
#include "src/control/control.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Der = std::vector<unsigned char>;

Der MakeCertificate(EVP_PKEY* key, int index)
{
    const lz::X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), index + 1);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string common = "Bench " + std::to_string(index);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Acme"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_sign(certificate.get(), key, EVP_sha256());
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate.get(), &bytes);
    Der der(bytes, bytes + size);
    OPENSSL_free(bytes);
    return der;
}

// One profile per store size, each with its personal store filled once.
struct Profile {
    std::string root;
    std::vector<Der> certificates;
};

// The profiles' folder, removed when the program ends.
struct BenchFolder {
    std::string path;
    BenchFolder()
    {
        char pattern[] = "/tmp/lz-store-bench-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& BenchRoot()
{
    static const BenchFolder folder;
    return folder.path;
}

const Profile& ProfileOf(int count)
{
    static std::map<int, Profile> profiles;
    auto found = profiles.find(count);
    if (found != profiles.end()) return found->second;
    Profile& profile = profiles[count];
    profile.root = BenchRoot() + "/" + std::to_string(count);
    std::filesystem::create_directories(profile.root + "/user");
    std::filesystem::create_directories(profile.root + "/machine");
    setenv("XDG_DATA_HOME", (profile.root + "/user").c_str(), 1);
    setenv("LUMENAZEM_MACHINE_DIR", (profile.root + "/machine").c_str(), 1);

    const lz::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    const lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
    for (int i = 0; i < count; ++i) {
        profile.certificates.push_back(MakeCertificate(key.get(), i));
        const Der& der = profile.certificates.back();
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_NEW, nullptr);
    }
    // The regular-expression component, registered in this profile.
    static const HMODULE component = LoadLibraryA(LZ_REGEXP_MODULE);
    using EntryPoint = HRESULT (*)();
    if (const auto reg = reinterpret_cast<EntryPoint>(GetProcAddress(component, "DllRegisterServer"))) reg();
    return profile;
}

void UseProfile(const Profile& profile)
{
    setenv("XDG_DATA_HOME", (profile.root + "/user").c_str(), 1);
    setenv("LUMENAZEM_MACHINE_DIR", (profile.root + "/machine").c_str(), 1);
}

void BM_ParseDer(benchmark::State& state)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const Der& der : profile.certificates) {
            const unsigned char* cursor = der.data();
            X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
            benchmark::DoNotOptimize(parsed);
            X509_free(parsed);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// subject: the filter's Subject, or null for none.
void ReadMyCertificates(benchmark::State& state, const char16_t* subject)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    UseProfile(profile);
    lz::ComPtr<lz::Control> control;
    if (FAILED(lz::MakeObject<lz::Control>(control))) return state.SkipWithError("no control");
    if (subject) {
        lz::ComPtr<ICertFilter> filter;
        if (FAILED(control->get_Filter(filter.out())) || FAILED(filter->put_Subject(lz::Bstr(subject).get())))
            return state.SkipWithError("no filter");
    }
    LONG expected = -1;
    for (auto _ : state) {
        lz::ComPtr<ICertificates> collection;
        if (FAILED(control->get_MyCertificates(collection.out()))) return state.SkipWithError("read failed");
        LONG count = 0;
        (void)collection->get_Count(&count);
        if (expected < 0) expected = count;
        if (count != expected || count == 0) return state.SkipWithError("unexpected count");
        benchmark::DoNotOptimize(count);
    }
    state.counters["listed"] = static_cast<double>(expected);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MyCertificates(benchmark::State& state) { ReadMyCertificates(state, nullptr); }
// Every tenth certificate: "Bench 7", "Bench 17", ...
void BM_MyCertificatesSubjectFilter(benchmark::State& state) { ReadMyCertificates(state, u"/cn=bench [0-9]*7$/c"); }

BENCHMARK(BM_ParseDer)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCertificates)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCertificatesSubjectFilter)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
