// A signature through the token provider (CryptCreateHash, CryptHashData,
// CryptSignHashW with a SoftHSM2 key) beside a bare C_Sign of the same DigestInfo
// with the same key, straight into the module; runs repeated and interleaved in a
// temporary profile made by tests/support/token_setup.sh.
#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/provider_handles.h"
#include "platform/ui/scripted.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

// sizeof also counts the closing zero byte. Both benchmarks hash the array with sizeof, so they
// sign the same bytes.
constexpr unsigned char kMessage[] = "a message of the kind a page signs";
// The DER prefix of a SHA-1 DigestInfo.
constexpr unsigned char kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                         0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

std::u16string container;
lz::ProviderPtr provider;
// The module's own function table, with a session and key handle below that belong to it. Setup
// fills them in, and BareCSign uses them without going through the provider.
CK_FUNCTION_LIST* bare = nullptr;
CK_SESSION_HANDLE bareSession = 0;
CK_OBJECT_HANDLE bareKey = 0;

// Prepares both sides in a fixed order: the script makes the token, the provider opens it, and
// then the module that is by now loaded is reached directly. A false result makes main stop before
// anything is measured.
bool Setup()
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    if (!profile) return false;
    const std::string setup = std::string("sh '") + LZ_SOURCE_DIR + "/tests/support/token_setup.sh' '" + profile + "'";
    if (std::system(setup.c_str()) != 0) return false;
    std::ifstream name(std::string(profile) + "/softhsm/container");
    const std::string text((std::istreambuf_iterator<char>(name)), std::istreambuf_iterator<char>());
    container.assign(text.begin(), text.end());

    lz::ui::scripted::Use();
    // Queued before the provider is opened, so that a request for the PIN finds its answer waiting
    // and needs no person.
    lz::ui::scripted::QueueAnswer("PIN:1234");
    if (!CryptAcquireContextW(provider.put(), container.c_str(), LZ_TOKEN_PROV_W, PROV_RSA_FULL, 0)) return false;

    // The module p11-kit loaded for the provider, reached without it.
    void* module = nullptr;
    // RTLD_NOLOAD succeeds only for a library already in the process, which is why this follows
    // CryptAcquireContextW. It gives the instance already in use, so C_Initialize is not called
    // here.
    for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if ((module = dlopen(path, RTLD_NOW | RTLD_NOLOAD))) break;
    if (!module) return false;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    if (!getList || getList(&bare) != CKR_OK) return false;
    CK_ULONG count = 0;
    // The first call, without a buffer, asks for the number of slots with a token; the second
    // fills the vector sized from it.
    bare->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    bare->C_GetSlotList(CK_TRUE, slots.data(), &count);
    for (CK_SLOT_ID slot : slots) {
        if (bare->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &bareSession) != CKR_OK) continue;
        CK_RV login = bare->C_Login(bareSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("1234")), 4);
        // In PKCS #11 a login holds for all sessions an application has with a token, so finding
        // the user already logged in is as good as success.
        if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) continue;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_BYTE id[] = {0x4c, 0x5a, 0x01};
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_ID, id, sizeof id}};
        CK_ULONG found = 0;
        // The search comes after the login because private objects are hidden before it. At most
        // one handle is requested, so found is 0 or 1, and with 0 the next slot is tried.
        bare->C_FindObjectsInit(bareSession, templ, 2);
        bare->C_FindObjects(bareSession, &bareKey, 1, &found);
        bare->C_FindObjectsFinal(bareSession);
        if (found == 1) return true;
    }
    return false;
}

void TokenProviderSignature(benchmark::State& state)
{
    std::vector<BYTE> signature(256);
    for (auto _ : state) {
        // A new hash for each signature, since a hash takes no more data once it has been signed.
        // Its creation and release are therefore part of the time.
        lz::HashPtr hash;
        // Set again each time because the call replaces the buffer's size with the signature's
        // length.
        DWORD size = static_cast<DWORD>(signature.size());
        if (!CryptCreateHash(provider.get(), CALG_SHA1, 0, 0, hash.put()) ||
            !CryptHashData(hash.get(), kMessage, sizeof kMessage, 0) ||
            !CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &size)) {
            state.SkipWithError("the token provider did not sign");
            break;
        }
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(TokenProviderSignature)->Unit(benchmark::kMicrosecond);

void BareCSign(benchmark::State& state)
{
    std::vector<BYTE> signature(256);
    for (auto _ : state) {
        // The 15 prefix bytes and the 20 of a SHA-1 digest, 35 in all. CKM_RSA_PKCS pads and signs
        // what it is given without hashing, so the DigestInfo is built here, inside the timed
        // part, as the provider's side also includes its hashing.
        unsigned char digestInfo[sizeof kSha1Prefix + 20];
        std::copy(std::begin(kSha1Prefix), std::end(kSha1Prefix), digestInfo);
        unsigned int length = 0;
        EVP_Digest(kMessage, sizeof kMessage, digestInfo + sizeof kSha1Prefix, &length, EVP_sha1(), nullptr);
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        CK_ULONG size = signature.size();
        if (bare->C_SignInit(bareSession, &mechanism, bareKey) != CKR_OK ||
            bare->C_Sign(bareSession, digestInfo, sizeof digestInfo, signature.data(), &size) != CKR_OK) {
            state.SkipWithError("C_Sign failed");
            break;
        }
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(BareCSign)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Setup()) {
        std::fprintf(stderr, "token_bench: no SoftHSM2 token could be set up (softhsm2 and opensc installed?)\n");
        return 1;
    }
    // Both sides interleaved and repeated unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    // The argument vector points into these strings, so they are declared in main's own scope and
    // outlive the run.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=10";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // Any argument from the user switches off all three defaults together, not just the one it
    // concerns.
    if (argc == 1) arguments.insert(arguments.end(), {interleave.data(), repetitions.data(), aggregates.data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released here, while main is still running, and not left to the destruction of globals at
    // exit.
    provider.reset();
    return 0;
}
