// For script tests: puts an RSA key (PEM) into a new key container of the current
// user as its exchange key pair, and its certificate (PEM) into a system store,
// linked to that container.
//   lz_link_key KEY.pem CERTIFICATE.pem STORE CONTAINER
#include "platform/base/bstr.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"

#include <cstdio>
#include <memory>

#include <openssl/pem.h>

// Reads both PEM files before it touches any container or store, so bad input leaves nothing
// behind. The key goes in first and the certificate second, because the link names a container
// that should already hold the key. Returns 2 for wrong usage, 1 for a failed step and 0 when all
// is linked.
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: lz_link_key KEY.pem CERTIFICATE.pem STORE CONTAINER\n");
        return 2;
    }
    using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
    FilePtr keyFile(std::fopen(argv[1], "r"), std::fclose);
    FilePtr certificateFile(std::fopen(argv[2], "r"), std::fclose);
    if (!keyFile || !certificateFile) return std::perror("open"), 1;
    lz::crypt::EvpPkeyPtr key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    lz::crypt::X509Ptr certificate(PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr));
    if (!key || !certificate) return std::fprintf(stderr, "not a key and a certificate\n"), 1;

    const std::u16string container = lz::Utf8ToUtf16(argv[4]);
    lz::ProviderPtr provider;
    // CRYPT_NEWKEYSET fails when the container exists, so each run needs a name not yet taken.
    if (!CryptAcquireContextW(provider.put(), container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
        !lz::StoreKeyPair(provider.get(), AT_KEYEXCHANGE, key.get(), false))
        return std::fprintf(stderr, "container: %08x\n", GetLastError()), 1;

    lz::OpenSslBytes der;
    // i2d_X509 allocates the buffer itself and der owns it from then on.
    const int length = i2d_X509(certificate.get(), der.put());
    const std::u16string storeName = lz::Utf8ToUtf16(argv[3]);
    lz::CertStorePtr store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName.c_str()));
    PCCERT_CONTEXT stored = nullptr;
    // REPLACE_EXISTING lets the same certificate be added again. stored receives the store's own
    // context, and the link is set on that one so that it belongs to the entry in the store.
    const bool added = store && CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.get(),
                                                                 static_cast<DWORD>(length),
                                                                 CERT_STORE_ADD_REPLACE_EXISTING, &stored);
    lz::CertContextPtr owned(stored);
    lz::KeyProviderInfo info;
    info.containerName = container;
    info.providerName = MS_ENHANCED_PROV_W;
    info.providerType = PROV_RSA_FULL;
    info.keySpec = AT_KEYEXCHANGE;
    // added is tested first, so the link is never attempted on a null context.
    if (!added || !lz::SetKeyProviderInfo(owned.get(), info))
        return std::fprintf(stderr, "store: %08x\n", GetLastError()), 1;
    return 0;
}
