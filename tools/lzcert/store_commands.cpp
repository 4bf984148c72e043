// lzcert add and delete.
#include "commands.h"
#include "certificate_file.h"
#include "certificate_text.h"

#include <cstdio>

namespace lzcert {

// Reads a file of certificates and CRLs into a named store, or removes a single object chosen by
// its SHA-1 hash. Adding parses the whole file before it opens the store, and keeps its report
// lines in memory until the batch is committed. An object that cannot be added turns the exit
// status but does not stop the others. Deleting looks among the CRLs first and then falls back on
// the certificate lookup by hash.
int Add(const Arguments& arguments)
{
    if (arguments.operands.size() != 2) return kUsage;
    const std::string& name = arguments.operands[0];
    FileObjects objects;
    std::string error;
    if (!ReadObjectsFile(arguments.operands[1], objects, error)) return Fail(error);
    const auto store = Open(arguments, name, true, error, Missing::Create);
    if (!store) return Fail(error);
    // One transaction for the whole file: a bundle is added whole, or not at all
    // when the process dies, and many certificates cost one write.
    lz::StoreBatch batch(store.get());
    // The lines wait here until the commit has succeeded, so standard output does not claim
    // additions that were not written.
    std::string report;
    auto say = [&report](const std::string& line) { report += line + "\n"; };
    int result = 0;
    for (const auto& der : objects.certificates) {
        PCCERT_CONTEXT stored = nullptr;
        // CERT_STORE_ADD_NEW refuses a certificate that the store already has with CRYPT_E_EXISTS,
        // which tells a duplicate from a real failure.
        if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &stored)) {
            const lz::CertContextPtr owned(stored);
            say("added " + Sha1Text(stored) + "  " + SubjectText(stored));
            continue;
        }
        const DWORD failure = GetLastError();
        if (failure == CRYPT_E_EXISTS) {
            // The refused add returned no context, so the bytes are decoded again just to describe
            // the certificate.
            const lz::CertContextPtr parsed(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                         static_cast<DWORD>(der.size())));
            say("already present " + Sha1Text(parsed.get()) + "  " + SubjectText(parsed.get()));
            continue;
        }
        // No return here: the remaining objects are still tried and the commit below still runs,
        // so a failing exit status can go with some additions.
        result = Fail("cannot add a certificate of " + arguments.operands[1] + " to " + name + ": " +
                      ErrorText(failure));
    }
    for (const auto& der : objects.crls) {
        PCCRL_CONTEXT stored = nullptr;
        // CERT_STORE_ADD_NEWER replaces an older CRL of the issuer; one that is as new or newer
        // stays, and the call fails with CRYPT_E_EXISTS.
        if (CertAddEncodedCRLToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER, &stored)) {
            const lz::CrlContextPtr owned(stored);
            say("added CRL " + CrlSha1Text(stored) + "  " + CrlIssuerText(stored));
            continue;
        }
        const DWORD failure = GetLastError();
        if (failure == CRYPT_E_EXISTS) {
            const lz::CrlContextPtr parsed(
                CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
            say("already present (a CRL as new) " + CrlSha1Text(parsed.get()) + "  " +
                CrlIssuerText(parsed.get()));
            continue;
        }
        result = Fail("cannot add a CRL of " + arguments.operands[1] + " to " + name + ": " +
                      ErrorText(failure));
    }
    if (batch.Began() && !batch.Commit())
        return Fail("cannot write the additions to " + name + ": " + ErrorText(GetLastError()));
    std::fputs(report.c_str(), stdout);
    return result;
}

int Delete(const Arguments& arguments)
{
    if (arguments.operands.size() != 2) return kUsage;
    std::string error;
    const auto store = Open(arguments, arguments.operands[0], true, error);
    if (!store) return Fail(error);
    int result = 0;
    lz::Sha1Digest sha1{};
    if (ParseSha1(arguments.operands[1], sha1)) {
        // Each call frees the context passed back to it, so skipping leaks nothing, and a match
        // leaves the loop with one reference still held.
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) {
            if (lz::CrlSha1(c) != sha1) continue;
            // The description is made first because the context is gone after the deletion.
            const std::string described = CrlSha1Text(c) + "  " + CrlIssuerText(c);
            // Deletion consumes the reference, also when it fails.
            if (!CertDeleteCRLFromStore(c))
                return Fail("cannot delete from " + arguments.operands[0] + ": " + ErrorText(GetLastError()));
            std::printf("deleted CRL %s\n", described.c_str());
            return 0;
        }
    }
    lz::CertContextPtr found = FindByHash(arguments, store.get(), result);
    if (!found) return result;
    const std::string described = Sha1Text(found.get()) + "  " + SubjectText(found.get());
    // Deletion consumes the reference, also when it fails.
    if (!CertDeleteCertificateFromStore(found.release()))
        return Fail("cannot delete from " + arguments.operands[0] + ": " + ErrorText(GetLastError()));
    std::printf("deleted %s\n", described.c_str());
    return 0;
}

} // namespace lzcert
