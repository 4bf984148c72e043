// A read of MyCertificates over a personal store of 1,000, 5,000 and 10,000
// certificates, unfiltered and through a regular-expression subject filter, cold (the
// store changed since the last read) and again, beside parsing the same DER
// certificates with OpenSSL alone; adding one certificate to the store beside SQLite
// inserting the same row; and the memory a cold count takes beside the DER bytes.
#include "bench/interleaved_arguments.h"
#include "platform/base/bstr.h"
#include "platform/base/openssl_handles.h"
#include "platform/com/comptr.h"
#include "platform/crypt/crypt.h"
#include "platform/process/module.h"
#include "src/control/control.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Der = std::vector<unsigned char>;

// The certificate is self-issued and signed with the caller's key, so a whole store can share one
// key. Its members differ in serial number and common name: index 0 gives serial 1 and "Bench 0".
Der MakeCertificate(EVP_PKEY* key, int index)
{
    const lz::X509Ptr certificate(X509_new());
    // The X.509 version field counts from zero, so 2 means version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), index + 1);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string common = "Bench " + std::to_string(index);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Acme"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()),
                               -1, -1, 0);
    // The name pointer refers to the subject inside the certificate, and this call copies it. It
    // therefore has to follow the three entries, or the issuer would lack some of them.
    X509_set_issuer_name(certificate.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    // The offset is in seconds from now: 365 days come to 31,536,000.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    // The signature covers all the fields set above, so signing comes last; a field changed
    // afterwards would no longer match it.
    X509_sign(certificate.get(), key, EVP_sha256());
    // Given a null pointer, i2d_X509 allocates the buffer itself, and it has to go back through
    // OPENSSL_free once the bytes are copied into the vector.
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate.get(), &bytes);
    Der der(bytes, bytes + size);
    OPENSSL_free(bytes);
    return der;
}

// One profile per store size, each with its personal store filled once.
struct Profile {
    std::string root;
    // In index order, the same DER that went into the store. The parsing baseline and the DER size
    // total read it from here without opening the store.
    std::vector<Der> certificates;
};

// The profiles' folder, removed when the program ends.
struct BenchFolder {
    std::string path;
    BenchFolder()
    {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/lz-store-bench-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~BenchFolder()
    {
        // With an error code, remove_all reports a failed removal instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The folder is made on the first call, so the --cold-count and --fill modes, which never ask for
// it, create none.
const std::string& BenchRoot()
{
    static const BenchFolder folder;
    return folder.path;
}

// Builds and fills the profile on the first request for a size and hands back the kept one
// afterwards. Only the building sets the environment variables, so a caller that opens a store
// must also call UseProfile.
const Profile& ProfileOf(int count)
{
    static std::map<int, Profile> profiles;
    auto found = profiles.find(count);
    if (found != profiles.end()) return found->second;
    // A std::map never moves its elements, so the references handed out stay valid when further
    // sizes are added.
    Profile& profile = profiles[count];
    profile.root = BenchRoot() + "/" + std::to_string(count);
    std::filesystem::create_directories(profile.root + "/user");
    std::filesystem::create_directories(profile.root + "/machine");
    // Both variables must be set before the store is opened below, so that MY is created under
    // this profile's folder. The last argument, 1, replaces the value left by a previous profile.
    setenv("XDG_DATA_HOME", (profile.root + "/user").c_str(), 1);
    setenv("LUMENAZEM_MACHINE_DIR", (profile.root + "/machine").c_str(), 1);

    const lz::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    const lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
    // Declared after the store handle, so it is destroyed before that handle closes.
    lz::StoreBatch batch(store.get()); // one transaction for the whole store
    for (int i = 0; i < count; ++i) {
        profile.certificates.push_back(MakeCertificate(key.get(), i));
        const Der& der = profile.certificates.back();
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_NEW, nullptr);
    }
    batch.Commit();
    // The regular-expression component, registered in this profile.
    static const HMODULE component = LoadLibraryA(LZ_REGEXP_MODULE);
    using EntryPoint = HRESULT (*)();
    // The static above loads the module once per process, while this call runs for each new
    // profile because registration belongs to the profile.
    if (const auto reg = reinterpret_cast<EntryPoint>(GetProcAddress(component, "DllRegisterServer"))) reg();
    return profile;
}

// Needed before a store is opened, since the variables may still name another profile. Once the
// 1,000 and then the 5,000 profile are built, for example, they name the second, and a repeated
// ProfileOf(1000) leaves them so.
void UseProfile(const Profile& profile)
{
    setenv("XDG_DATA_HOME", (profile.root + "/user").c_str(), 1);
    setenv("LUMENAZEM_MACHINE_DIR", (profile.root + "/machine").c_str(), 1);
}

// The baseline works on DER held in memory and opens no store, so it has no need of UseProfile.
void BM_ParseDer(benchmark::State& state)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const Der& der : profile.certificates) {
            // d2i_X509 moves the pointer it is given past the bytes it read, so each parse starts
            // from a new cursor.
            const unsigned char* cursor = der.data();
            X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
            benchmark::DoNotOptimize(parsed);
            X509_free(parsed);
        }
    }
    // Counts certificates instead of passes: 50 iterations over 1,000 certificates are 50,000
    // items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// subject: the filter's Subject, or null for none.
void ReadMyCertificates(benchmark::State& state, const char16_t* subject)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    UseProfile(profile);
    lz::ComPtr<lz::Control> control;
    // The control is made once, outside the loop, so the timing covers the collection and its
    // count but not the control's creation.
    if (FAILED(lz::MakeObject<lz::Control>(control))) return state.SkipWithError("no control");
    if (subject) {
        lz::ComPtr<ICertFilter> filter;
        if (FAILED(control->get_Filter(filter.out())) || FAILED(filter->put_Subject(lz::Bstr(subject).get())))
            return state.SkipWithError("no filter");
    }
    // -1 means no count seen yet. The first iteration sets the value, and each later one must
    // match it; a count of zero also fails the run, since reading an empty list would measure
    // nothing.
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
    // The counter shows how many certificates passed the filter, while the items below use the
    // store's size. With the subject filter over 1,000 certificates, 100 are listed but each
    // iteration still counts 1,000 items.
    state.counters["listed"] = static_cast<double>(expected);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The part up to /user is the value that XDG_DATA_HOME takes for this profile.
std::string DatabaseOf(const Profile& profile) { return profile.root + "/user/lumenazem/certstores.db"; }

// Counts a change of the store as any writer does, from a connection of its own, so
// the next open finds what it read before out of date.
void TouchStore(const Profile& profile)
{
    sqlite3* db = nullptr;
    sqlite3_open(DatabaseOf(profile).c_str(), &db);
    // Without a WHERE clause the update reaches every row of stores. It commits by itself, so the
    // change is in place before the connection closes and the timed read begins.
    sqlite3_exec(db, "UPDATE stores SET generation = generation + 1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// A MyCertificates.Count after the store changed: every row is read again.
void ReadMyCertificatesCold(benchmark::State& state, const char16_t* subject)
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
    const std::uint64_t parsedBefore = lz::CertificateParseCount();
    for (auto _ : state) {
        // The write that makes the store out of date is kept out of the measured time.
        state.PauseTiming();
        TouchStore(profile);
        state.ResumeTiming();
        // Declared inside the loop, so the collection is released at the end of each iteration and
        // its release is timed too.
        lz::ComPtr<ICertificates> collection;
        if (FAILED(control->get_MyCertificates(collection.out()))) return state.SkipWithError("read failed");
        LONG count = 0;
        (void)collection->get_Count(&count);
        benchmark::DoNotOptimize(count);
    }
    // The difference leaves out parses made before the loop. It is a total over all iterations,
    // not an average for one.
    state.counters["parsed"] = static_cast<double>(lz::CertificateParseCount() - parsedBefore);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MyCertificatesCold(benchmark::State& state) { ReadMyCertificatesCold(state, nullptr); }
void BM_MyCertificatesSubjectFilterCold(benchmark::State& state)
{
    // The same pattern as in the warm benchmark, so the two results can be compared.
    ReadMyCertificatesCold(state, u"/cn=bench [0-9]*7$/c");
}

// Certificates not yet in any store, one per add.
const std::vector<Der>& Fresh()
{
    // Signing 20,000 certificates is slow, so it happens once per process. Indexes from 1,000,000
    // keep the names and serial numbers clear of those in the profiles, which stop below 10,000.
    static const std::vector<Der> fresh = [] {
        const lz::EvpPkeyPtr key(EVP_EC_gen("P-256"));
        std::vector<Der> made;
        for (int i = 0; i < 20000; ++i) made.push_back(MakeCertificate(key.get(), 1000000 + i));
        return made;
    }();
    return fresh;
}

// A program that adds one certificate: open MY, add, close.
void BM_AddOne(benchmark::State& state)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    UseProfile(profile);
    // Static because the library may call this function several times while it settles on an
    // iteration count; each call goes on where the last one stopped.
    static std::size_t next = 0;
    (void)Fresh(); // made before the timing
    for (auto _ : state) {
        // After 20,000 adds the index wraps to 0 and meets certificates already stored.
        // CERT_STORE_ADD_REPLACE_EXISTING lets those adds succeed, where CERT_STORE_ADD_NEW would
        // refuse them.
        const Der& der = Fresh()[next++ % Fresh().size()];
        const lz::CertStorePtr store(
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr))
            return state.SkipWithError("add failed");
    }
}

// SQLite alone: open the database, insert the same row in a transaction, close.
void BM_SqliteInsertRow(benchmark::State& state)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    // Starts halfway through the 20,000 certificates, whereas BM_AddOne starts at 0.
    static std::size_t next = 10000;
    (void)Fresh(); // made before the timing
    for (auto _ : state) {
        const Der& der = Fresh()[next++ % Fresh().size()];
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a missing database is an error, not a new empty file.
        sqlite3_open_v2(DatabaseOf(profile).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // IMMEDIATE takes the write lock at the start instead of at the first write.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Six parameters serve eleven columns: ?3 and ?4 each fill a subject and an issuer column,
        // which are equal in a self-issued certificate.
        sqlite3_prepare_v2(db,
                           "INSERT INTO certificates(store_id, sha1, sha256, subject_name, issuer_name, subject, "
                           "issuer, serial, not_before, not_after, der) "
                           "VALUES (999, ?1, ?2, ?3, ?3, ?4, ?4, ?5, 0, 0, ?6)",
                           -1, &insert, nullptr);
        // Slices of the DER fill the digest columns at the lengths of SHA-1 (20 bytes) and SHA-256
        // (32 bytes). Nothing is hashed here, so no hashing enters the time.
        sqlite3_bind_blob(insert, 1, der.data(), 20, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, der.data(), 32, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 3, der.data() + 40, 40, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, "C=CN, O=Acme, CN=Bench 1000000", -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 5, der.data() + 10, 3, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 6, der.data(), static_cast<int>(der.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        // The statement must be finalized before the close, because sqlite3_close refuses a
        // connection that still has one.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

// The field is given with its colon and must begin the line. atol skips the blanks after it and
// stops at the unit, so "VmRSS:   5120 kB" gives 5120. A field that is absent gives 0.
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// main stores argv[0] here before the benchmarks run, and the memory benchmark uses it to start
// this program again.
std::string& SelfPath()
{
    static std::string path;
    return path;
}

// In a fresh process (this program again, with --cold-count): the growth of the peak
// resident memory over one cold MyCertificates.Count, in KiB, on stdout.
int ColdCountChild()
{
    lz::ComPtr<lz::Control> control;
    if (FAILED(lz::MakeObject<lz::Control>(control))) return 1;
    // What every first store read sets up (OpenSSL, SQLite) is not the count's.
    {
        // The warm-up reads the CA store so that MY stays unread, and the inner scope releases the
        // collection before the baseline is taken.
        lz::ComPtr<ICertificates> warm;
        if (FAILED(control->get_CACertificates(warm.out()))) return 1;
    }
    // The baseline is the present resident size. Writing 5 to clear_refs then resets the peak,
    // VmHWM, to that size, so a higher peak during the warm-up does not count. A baseline of 5,120
    // and a later peak of 9,216 print 4096.
    const long before = StatusKilobytes("VmRSS:");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    lz::ComPtr<ICertificates> collection;
    LONG count = 0;
    if (FAILED(control->get_MyCertificates(collection.out())) || FAILED(collection->get_Count(&count)) || count == 0)
        return 1;
    std::printf("%ld\n", StatusKilobytes("VmHWM:") - before);
    return 0;
}

// The peak memory of a cold count beside the DER bytes in the store.
void BM_ColdCountPeakMemory(benchmark::State& state)
{
    const Profile& profile = ProfileOf(static_cast<int>(state.range(0)));
    // The child started below inherits these variables and so reads the same profile.
    UseProfile(profile);
    double derBytes = 0;
    for (const Der& der : profile.certificates) derBytes += static_cast<double>(der.size());
    double peakKilobytes = 0;
    for (auto _ : state) {
        // Each iteration needs a new process, since a store already read in this one would not
        // give a cold count.
        FILE* child = popen((SelfPath() + " --cold-count").c_str(), "r");
        long grown = -1;
        // A child that fails prints no number, so fscanf matches nothing and -1 marks the failure.
        if (!child || std::fscanf(child, "%ld", &grown) != 1) grown = -1;
        // Closing comes before the check below, so the child is waited for on the failing path
        // too.
        if (child) pclose(child);
        if (grown < 0) return state.SkipWithError("child failed");
        peakKilobytes = static_cast<double>(grown);
    }
    state.counters["peak_kib"] = peakKilobytes;
    state.counters["der_kib"] = derBytes / 1024;
    // Bytes of peak growth for each byte of DER: 6,000 KiB over 3,000,000 bytes is 2.048.
    state.counters["peak_per_der"] = peakKilobytes * 1024 / derBytes;
}

void BM_MyCertificates(benchmark::State& state) { ReadMyCertificates(state, nullptr); }
// Every tenth certificate: "Bench 7", "Bench 17", ...
void BM_MyCertificatesSubjectFilter(benchmark::State& state) { ReadMyCertificates(state, u"/cn=bench [0-9]*7$/c"); }

BENCHMARK(BM_ParseDer)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCertificates)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCertificatesSubjectFilter)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCertificatesCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyCertificatesSubjectFilterCold)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddOne)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteInsertRow)->Arg(10000)->Unit(benchmark::kMicrosecond);
// A single iteration is enough, because the result is the memory in the counters and not the time.
BENCHMARK(BM_ColdCountPeakMemory)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// --fill FOLDER COUNT: a profile under FOLDER (user/ and machine/) whose personal
// store holds COUNT certificates, for timing whole programs against it.
int FillProfile(const std::string& folder, int count)
{
    std::filesystem::create_directories(folder + "/user");
    std::filesystem::create_directories(folder + "/machine");
    setenv("XDG_DATA_HOME", (folder + "/user").c_str(), 1);
    setenv("LUMENAZEM_MACHINE_DIR", (folder + "/machine").c_str(), 1);
    const lz::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    const lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
    if (!store) return 1;
    lz::StoreBatch batch(store.get());
    // A count of zero or less adds nothing and still commits, leaving an empty store. main
    // converts the argument with atoi, so text that is not a number arrives here as 0.
    for (int i = 0; i < count; ++i) {
        const Der der = MakeCertificate(key.get(), i);
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr))
            return 1;
    }
    // The exit status is 0 only if the commit succeeds; a failed add has already returned 1
    // without reaching it.
    return batch.Commit() ? 0 : 1;
}

int main(int argc, char** argv)
{
    // Both modes are handled before the benchmark library sees the arguments, since it would
    // report them as unrecognized.
    if (argc == 2 && std::strcmp(argv[1], "--cold-count") == 0) return ColdCountChild();
    if (argc == 4 && std::strcmp(argv[1], "--fill") == 0) return FillProfile(argv[2], std::atoi(argv[3]));
    SelfPath() = argv[0];
    std::vector<char*> arguments = lz::bench::InterleavedArguments(argc, argv);
    int count = static_cast<int>(arguments.size());
    // Initialize takes out the flags it knows and lowers count, so whatever remains is
    // unrecognized and ends the program with 1.
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
