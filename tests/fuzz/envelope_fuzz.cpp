// Enveloped-data messages from anywhere, opened by a store that holds a recipient
// of the seeds: every input goes through the framing walk, the recipient infos, the
// key unwrap and the content decryption as far as it gets, once from one buffer and
// once read in pieces of changing sizes, which must agree on what opens and on its
// plaintext.
#include "platform/base/bstr.h"
#include "platform/base/openssl_handles.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/message/message_envelope.h"
#include "platform/crypt/message/message_streams.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_handles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#ifndef LZ_FUZZ_DATA
// A path relative to the working directory; the environment variable of the same name overrides it
// at run time.
#define LZ_FUZZ_DATA "tests/fuzz/data"
#endif

namespace {

// A memory store with one certificate linked to a private key in a named container, which is how
// decryption gets from a recipient info to a key. Any failed step aborts, because without the key
// no input would get as far as the content.
struct RecipientStore {
    lz::CertStorePtr store;

    RecipientStore()
    {
        const std::string folder = std::getenv("LZ_FUZZ_DATA") ? std::getenv("LZ_FUZZ_DATA") : LZ_FUZZ_DATA;
        std::unique_ptr<FILE, int (*)(FILE*)> keyFile(std::fopen((folder + "/envelope_recipient.key.pem").c_str(), "r"),
                                                      std::fclose);
        std::unique_ptr<FILE, int (*)(FILE*)> certificateFile(
            std::fopen((folder + "/envelope_recipient.cert.pem").c_str(), "r"), std::fclose);
        if (!keyFile || !certificateFile) std::abort();
        lz::crypt::EvpPkeyPtr key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
        lz::crypt::X509Ptr certificate(PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr));
        if (!key || !certificate) std::abort();

        // The process id keeps fuzzers running side by side apart, since CRYPT_NEWKEYSET fails on
        // a container that already exists.
        const std::u16string container = u"envelope-fuzz-" + lz::Utf8ToUtf16(std::to_string(getpid()));
        lz::ProviderPtr provider;
        if (!CryptAcquireContextW(provider.put(), container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
            !lz::StoreKeyPair(provider.get(), AT_KEYEXCHANGE, key.get(), false))
            std::abort();

        lz::OpenSslBytes der;
        const int length = i2d_X509(certificate.get(), der.put());
        lz::CertContextPtr context(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.get(),
                                                                static_cast<DWORD>(length)));
        lz::KeyProviderInfo info;
        // The link names the container and holds no handle, so the provider can close when the
        // constructor ends. Name, type and key spec must match those the key was stored under
        // above.
        info.containerName = container;
        info.providerType = PROV_RSA_FULL;
        info.keySpec = AT_KEYEXCHANGE;
        store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        if (!context || !lz::SetKeyProviderInfo(context.get(), info) ||
            !CertAddCertificateContextToStore(store.get(), context.get(), CERT_STORE_ADD_ALWAYS, nullptr))
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once per process: a second construction would ask for the same container name again
    // and abort.
    static RecipientStore recipient;
    if (size > 1 << 20) return 0;
    HCERTSTORE stores[] = {recipient.store.get()};
    CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, stores};
    DWORD bound = 0;
    std::vector<BYTE> plain;
    bool opened = false;
    // A null buffer asks for the size alone. If that fails, opened stays false, and the streamed
    // reading below must fail too.
    if (CryptDecryptMessage(&para, data, static_cast<DWORD>(size), nullptr, &bound, nullptr)) {
        // Never a null buffer, which would be the size call again.
        plain.resize(std::max<DWORD>(bound, 1));
        // Goes in as the room available and comes out as the plaintext's length, which may be
        // smaller than the bound.
        DWORD written = bound;
        opened = CryptDecryptMessage(&para, data, static_cast<DWORD>(size), plain.data(), &written, nullptr);
        if (opened && written > bound) std::abort();
        plain.resize(opened ? written : 0);
    }

    // Pieces of 1, 2, 3, 5, 7 and 4096 bytes in turn, starting where the size says.
    static constexpr std::size_t kPieces[] = {1, 2, 3, 5, 7, 4096};
    std::size_t at = 0;
    std::size_t turn = size % std::size(kPieces);
    const lz::MessageSource source = [&](BYTE* into, std::size_t wanted, std::size_t& read) {
        // With 10 bytes, turn starts at 10 % 6 = 4: if the caller wants enough, it gets 7 bytes,
        // then the 3 left, then 0, which marks the end.
        read = std::min({wanted, size - at, kPieces[turn++ % std::size(kPieces)]});
        if (read) std::memcpy(into, data + at, read);
        at += read;
        return true;
    };
    std::vector<BYTE> streamed;
    const lz::MessageSink sink = [&](const BYTE* bytes, std::size_t count) {
        streamed.insert(streamed.end(), bytes, bytes + count);
        return true;
    };
    const bool streamOpened = lz::DecryptMessageStream(&para, source, sink, nullptr);
    // The plaintexts are compared only when the message opened, as pieces may have reached the
    // sink before a late failure.
    if (streamOpened != opened || (opened && streamed != plain)) std::abort();
    // The source holds this offset by reference, so resetting it rewinds the message; otherwise
    // the recipient search would start at the end. The turn runs on, so the pieces may be cut
    // differently this time.
    at = 0;
    std::vector<lz::CertContextPtr> named;
    if (opened && !lz::FindMessageRecipients(&para, source, named)) std::abort();
    return 0;
}
