// Test fixture tool: puts an RSA private key from a PEM file into a new key
// container of the test profile, so that a script test can sign with a
// certificate that openssl made for it.
//   lzimportkey CONTAINER KEY.pem [KEYSPEC]    (KEYSPEC 1 exchange, 2 signature, default 2)
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/pem.h>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fputs("usage: lzimportkey CONTAINER KEY.pem [KEYSPEC]\n", stderr);
        return 2;
    }
    const std::string name = argv[1];
    const DWORD keySpec = argc == 4 ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)) : AT_SIGNATURE;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(argv[2], "r"), std::fclose);
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    lz::crypt::EvpPkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key) {
        std::fprintf(stderr, "%s: not a PEM private key\n", argv[2]);
        return 1;
    }
    // Container names of the fixtures are ASCII.
    const std::u16string container(name.begin(), name.end());
    lz::ProviderPtr provider;
    if (!CryptAcquireContextW(provider.put(), container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
        !lz::StoreKeyPair(provider.get(), keySpec, key.get(), false)) {
        std::fprintf(stderr, "cannot store the key: 0x%08X\n", GetLastError());
        return 1;
    }
    return 0;
}
