// What a caIssuers address answers: one certificate or a certificates-only PKCS#7
// bundle, in DER (as the addresses serve them) or PEM. Outside input: bounded, and
// nothing but OpenSSL's parsers reads it.
#include "platform/crypt/chain/chain.h"
#include "platform/crypt/chain/internal/issuer_retrieval.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

namespace lz::crypt {

namespace {

// Turns the answer of an issuer address into certificates by trying a DER certificate, a DER
// bundle, a PEM certificate and a PEM bundle, in that order, until one yields something.
// TakeBundle unpacks both kinds of bundle and adds nothing for a null or unsigned-type one. It
// takes its own reference to each certificate, because the bundle releases its references when it
// is freed.
void TakeBundle(PKCS7* bundle, std::vector<X509Ptr>& found)
{
    if (!bundle || OBJ_obj2nid(bundle->type) != NID_pkcs7_signed || !bundle->d.sign) return;
    STACK_OF(X509)* certificates = bundle->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certificates) && found.size() < kMaxIssuersPerAnswer; ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        X509_up_ref(certificate);
        found.emplace_back(certificate);
    }
}

} // namespace

std::vector<X509Ptr> ParseIssuerAnswer(std::span<const std::uint8_t> bytes)
{
    std::vector<X509Ptr> found;
    if (bytes.empty() || bytes.size() > kMaxRetrievedCrlSize) return found;
    const long size = static_cast<long>(bytes.size());
    const unsigned char* p = bytes.data();
    if (X509Ptr certificate{d2i_X509(nullptr, &p, size)}) {
        found.push_back(std::move(certificate));
    } else {
        // Starts again at the first byte, since the failed attempt may have moved p.
        p = bytes.data();
        const Pkcs7Ptr bundle(d2i_PKCS7(nullptr, &p, size));
        TakeBundle(bundle.get(), found);
    }
    // Also reached when a DER bundle parsed but held no certificates.
    if (found.empty()) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (X509Ptr certificate{bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr}) {
            found.push_back(std::move(certificate));
        } else {
            // The first PEM read consumed the old BIO, so the bundle attempt needs a fresh one.
            bio.reset(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
            const Pkcs7Ptr bundle(bio ? PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            TakeBundle(bundle.get(), found);
        }
    }
    ERR_clear_error();
    return found;
}

} // namespace lz::crypt
