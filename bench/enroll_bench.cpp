// createPKCS10 with a 2048-bit key beside OpenSSL generating the same key and
// signing the same request; SignMessageByKey beside a bare OpenSSL RSA signature
// of the same data. The module's side includes what a script pays for: the
// container's file, the record in the registry, opening the container per call.
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"
#include "src/control/cert_enroll.h"
#include "src/control/control.h"
#include "src/lifecycle/request_template.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

namespace {

constexpr LONG k2048BitsExportable = (2048 << 16) | 1;

void CreatePKCS10(benchmark::State& state)
{
    lz::ComPtr<lz::CertEnroll> enroll;
    if (lz::MakeObject<lz::CertEnroll>(enroll) != S_OK) state.SkipWithError("no enrollment object");
    for (auto _ : state) {
        (void)enroll->Reset(); // a fresh container name each time
        (void)enroll->put_GenKeyFlags(k2048BitsExportable);
        lz::Bstr request;
        if (enroll->createPKCS10(nullptr, nullptr, request.out()) != S_OK) state.SkipWithError("createPKCS10 failed");
        benchmark::DoNotOptimize(request.get());
    }
}
BENCHMARK(CreatePKCS10)->Unit(benchmark::kMillisecond)->MinTime(5);

// The same request with OpenSSL alone: a new key, the template's request with the
// key in place, signed with MD5 and encoded.
void OpenSslRequest(benchmark::State& state)
{
    const std::span<const BYTE> templateBytes = lz::RequestTemplate();
    for (auto _ : state) {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        const unsigned char* cursor = templateBytes.data();
        X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, static_cast<long>(templateBytes.size()));
        X509_REQ_set_pubkey(request, key);
        X509_REQ_sign(request, key, EVP_md5());
        unsigned char* der = nullptr;
        const int length = i2d_X509_REQ(request, &der);
        benchmark::DoNotOptimize(length);
        OPENSSL_free(der);
        X509_REQ_free(request);
        EVP_PKEY_free(key);
    }
}
BENCHMARK(OpenSslRequest)->Unit(benchmark::kMillisecond)->MinTime(5);

constexpr char16_t kContainer[] = u"enroll-bench-signing";
const std::string kMessage(1024, 'm');

// The container's 2048-bit signature key pair, made once.
EVP_PKEY* SigningKey()
{
    static EVP_PKEY* key = []() -> EVP_PKEY* {
        lz::ProviderPtr provider;
        if (!CryptAcquireContextW(provider.put(), kContainer, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) return nullptr;
        lz::KeyPtr handle;
        if (!CryptGenKey(provider.get(), AT_SIGNATURE, k2048BitsExportable, handle.put())) return nullptr;
        return lz::KeyPairOf(handle.get()).release();
    }();
    return key;
}

void SignMessageByKey(benchmark::State& state)
{
    if (!SigningKey()) state.SkipWithError("no signing key");
    lz::ComPtr<lz::Control> control;
    if (lz::MakeObject<lz::Control>(control) != S_OK) state.SkipWithError("no control");
    const lz::Bstr container(kContainer);
    const lz::Bstr message(std::u16string(kMessage.begin(), kMessage.end()));
    for (auto _ : state) {
        lz::Bstr signature;
        if (control->SignMessageByKey(nullptr, container.get(), ALG_SHA1, message.get(), OPTION(4), PROV_RSA_FULL,
                                      AT_SIGNATURE, signature.out()) != S_OK)
            state.SkipWithError("SignMessageByKey failed");
        benchmark::DoNotOptimize(signature.get());
    }
}
BENCHMARK(SignMessageByKey)->Unit(benchmark::kMicrosecond);

void OpenSslSignature(benchmark::State& state)
{
    EVP_PKEY* key = SigningKey();
    if (!key) state.SkipWithError("no signing key");
    for (auto _ : state) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char signature[256];
        size_t length = sizeof signature;
        EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key);
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(kMessage.data()),
                       kMessage.size());
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(OpenSslSignature)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
