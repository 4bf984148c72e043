/*
 * Signs content as a PKCS#7 message, either from one buffer (SignBytes) or from a source to a sink
 * piece by piece (SignPieces). Both first build a SigningParameters, which collects the
 * certificates to carry and points the platform's structure at them, so it has to live until the
 * last signing call returns. INNER_CONTENT puts the content inside the message; without it the
 * signature is detached.
 */
#include "src/crypto/signing_core.h"

#include "platform/crypt/message/message_signing.h"

#include <vector>

namespace lz {
namespace {

// The certificate, then its issuers while they are found; certificates that
// certify each other in a cycle end the walk at the first one met again.
std::vector<CertContextPtr> CertificatesToCarry(PCCERT_CONTEXT certificate, OptionFlags opt,
                                                const IssuerLookup& findIssuer)
{
    std::vector<CertContextPtr> carried;
    carried.push_back(DuplicateContext(certificate));
    // Under this option the signer's certificate travels alone and findIssuer is not called.
    if (opt & option::MIN_CERTSTORE) return carried;
    // If A is issued by B, B by C and C by B again, the list becomes A, B, C and the walk stops
    // when B turns up the second time.
    for (CertContextPtr issuer = findIssuer(certificate); issuer; issuer = findIssuer(carried.back().get())) {
        for (const CertContextPtr& known : carried)
            if (SameCertificate(known.get(), issuer.get())) return carried;
        carried.push_back(std::move(issuer));
    }
    return carried;
}

// Every signature's parameters (MD5, no attributes) with the certificates to carry.
struct SigningParameters {
    SigningParameters(PCCERT_CONTEXT certificate, OptionFlags opt, const IssuerLookup& findIssuer)
        : carried(CertificatesToCarry(certificate, opt, findIssuer))
    {
        list.reserve(carried.size());
        for (const CertContextPtr& context : carried)
            list.push_back(context.get());
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        para.pSigningCert = certificate;
        para.HashAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_MD5);
        para.cMsgCert = static_cast<DWORD>(list.size());
        // Points into the vector's own storage, so list must not change from here on.
        para.rgpMsgCert = list.data();
    }
    // A copied para would still point at the list of the object it was copied from.
    SigningParameters(const SigningParameters&) = delete;
    SigningParameters& operator=(const SigningParameters&) = delete;

    std::vector<CertContextPtr> carried;
    // Borrowed pointers in the order of carried, which holds the references that keep them valid.
    std::vector<PCCERT_CONTEXT> list;
    CRYPT_SIGN_MESSAGE_PARA para{};
};

} // namespace

DWORD SignBytes(PCCERT_CONTEXT certificate, std::span<const BYTE> content, OptionFlags opt,
                const IssuerLookup& findIssuer, ByteBuffer& signedMessage)
{
    signedMessage.clear();
    SigningParameters parameters(certificate, opt, findIssuer);
    CRYPT_SIGN_MESSAGE_PARA& para = parameters.para;

    const BOOL detached = (opt & option::INNER_CONTENT) ? FALSE : TRUE;
    const BYTE* parts[] = {content.data()};
    const DWORD sizes[] = {static_cast<DWORD>(content.size())};
    // The size first; it costs no signature and no pass over the content.
    DWORD size = 0;
    if (!CryptSignMessage(&para, detached, 1, parts, sizes, nullptr, &size)) {
        if (const DWORD error = GetLastError()) return error;
    }
    signedMessage.allocate(size);
    if (!CryptSignMessage(&para, detached, 1, parts, sizes, signedMessage.data(), &size)) {
        if (const DWORD error = GetLastError()) {
            signedMessage.clear();
            return error;
        }
    }
    // The sizing call may have asked for more than the signature needed.
    signedMessage.resize(size);
    return 0;
}

DWORD SignPieces(PCCERT_CONTEXT certificate, std::uint64_t size, const MessageSource& source, OptionFlags opt,
                 const IssuerLookup& findIssuer, const MessageSink& sink)
{
    SigningParameters parameters(certificate, opt, findIssuer);
    const BOOL detached = (opt & option::INNER_CONTENT) ? FALSE : TRUE;
    if (SignMessageStream(&parameters.para, detached, size, source, sink)) return 0;
    const DWORD error = GetLastError();
    // 0 means success to the caller, so a failure that left no error code is given one.
    return error ? error : static_cast<DWORD>(E_FAIL);
}

} // namespace lz
