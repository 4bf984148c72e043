// lzcert verify: a certificate's chain and the verdict a page would get.
#include "commands.h"
#include "certificate_file.h"
#include "certificate_text.h"
#include "output_format.h"

#include "platform/crypt/chain/chain.h"

#include <cstdio>

namespace lzcert {
namespace {

// Builds the chain of one certificate and prints its elements, the issuer it may lack and a
// verdict. The certificate is found by hash in a store or is the first one of a file, and the
// store that holds it also serves the chain engine as a source of issuers and CRLs. Text and TSV
// lines are printed while the elements are walked, whereas JSON is gathered and printed as one
// document at the end. The verdict's code also decides the exit status.
struct Verdict {
    DWORD code;
    const char* text;
};

// The verdict a page's Verify gives for the chain's trust error status.
Verdict VerdictOf(DWORD errorStatus)
{
    // The code travels with its text, so a code that only gets the default wording can still be
    // told apart in the output.
    switch (const DWORD code = lz::ChainVerdict(errorStatus)) {
    case 0x800B010C: return {code, "revoked"};
    case 0x800B0101: return {code, "expired"};
    case 0x800B010E: return {code, "revocation unknown"};
    case 0: return {code, "good"};
    default: return {code, "not trusted"};
    }
}

} // namespace

int Verify(const Arguments& arguments)
{
    const auto& operands = arguments.operands;
    // One operand is a file; two are a store and the hash of a certificate in it.
    if (operands.empty() || operands.size() > 2) return kUsage;
    std::string error;
    lz::CertContextPtr end;
    lz::CertStorePtr helpers;
    if (operands.size() == 2) {
        helpers = Open(arguments, operands[0], false, error);
        if (!helpers) return Fail(error);
        int result = 0;
        end = FindByHash(arguments, helpers.get(), result);
        if (!end) return result;
    } else {
        FileObjects objects;
        if (!ReadObjectsFile(operands[0], objects, error)) return Fail(error);
        if (objects.certificates.empty()) return Fail(operands[0] + " holds no certificate");
        // A store in memory gives the chain engine the file's other certificates and CRLs without
        // changing a system store.
        helpers.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        for (std::size_t i = 0; i < objects.certificates.size(); ++i) {
            const auto& der = objects.certificates[i];
            PCCERT_CONTEXT stored = nullptr;
            // Only the first certificate's context is asked for, so order matters: in a file with
            // a leaf and then two issuers, the leaf is judged and the issuers merely help.
            if (!CertAddEncodedCertificateToStore(helpers.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                                  CERT_STORE_ADD_ALWAYS, i == 0 ? &stored : nullptr))
                return Fail(operands[0] + ": " + ErrorText(GetLastError()));
            if (i == 0) end.reset(stored);
        }
        for (const auto& der : objects.crls)
            if (!CertAddEncodedCRLToStore(helpers.get(), kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_ALWAYS, nullptr))
                return Fail(operands[0] + ": " + ErrorText(GetLastError()));
    }
    // An empty usage list demands no particular purpose of the chain.
    const CERT_CHAIN_PARA para{16, {USAGE_MATCH_TYPE_AND, {0, nullptr}}};
    // Revocation is looked up for the end certificate alone, not for its issuers, and only on
    // request.
    const DWORD flags = arguments.crl ? CERT_CHAIN_REVOCATION_CHECK_END_CERT : 0;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(arguments.machine ? HCCE_LOCAL_MACHINE : HCCE_CURRENT_USER, end.get(), nullptr,
                                 helpers.get(), &para, flags, nullptr, &chain))
        return Fail("cannot build the chain: " + ErrorText(GetLastError()));
    if (arguments.format == Format::Text)
        std::printf("Chain by the engine of %s%s:\n", LocationName(arguments),
                    arguments.crl ? ", revocation of the end certificate checked" : "");
    // The elements run from the end certificate at index 0 up towards the root.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    Json elements = Json::array();
    for (DWORD i = 0; i < simple.cElement; ++i) {
        const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
        const std::string subject = SubjectText(element.pCertContext);
        const std::string sha1 = Sha1Text(element.pCertContext);
        const std::string status = TrustStatusText(element.TrustStatus.dwErrorStatus);
        if (arguments.format == Format::Json)
            elements.push_back(Json{{"subject", subject}, {"sha1", sha1}, {"status", status}});
        else if (arguments.format == Format::Tsv)
            PrintTsv({std::to_string(i), sha1, status, subject});
        else
            std::printf("[%lu] %s  %s  %s\n", static_cast<unsigned long>(i), subject.c_str(), sha1.c_str(),
                        status.c_str());
    }
    // A chain that stops short names the issuer it lacks.
    const CERT_CHAIN_ELEMENT& last = *simple.rgpElement[simple.cElement - 1];
    // The text is taken while the chain still exists; an empty string stands for a chain that is
    // not partial.
    const std::string missing =
        (last.TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) ? IssuerText(last.pCertContext) : "";
    const Verdict verdict = VerdictOf(chain->TrustStatus.dwErrorStatus);
    // From here on chain, simple and last are dead; the output below uses only the values taken
    // from them.
    CertFreeCertificateChain(chain);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(verdict.code));
    // JSON keeps the missingIssuer member as null when nothing is missing, while the other formats
    // leave the line out.
    if (arguments.format == Format::Json)
        std::printf("%s\n", Json{{"machine", arguments.machine},
                                  {"revocationChecked", arguments.crl},
                                  {"chain", elements},
                                  {"missingIssuer", missing.empty() ? Json() : Json(missing)},
                                  {"verdict", Json{{"code", code}, {"text", verdict.text}}}}
                                .dump(2)
                                .c_str());
    else if (arguments.format == Format::Tsv) {
        if (!missing.empty()) PrintTsv({"missing issuer", missing});
        PrintTsv({"verdict", code, verdict.text});
    } else {
        if (!missing.empty()) std::printf("Missing issuer: %s\n", missing.c_str());
        std::printf("Verdict: %s %s\n", code, verdict.text);
    }
    return verdict.code == 0 ? 0 : kFailed;
}

} // namespace lzcert
