// lzcert show: one certificate in full.
#include "commands.h"
#include "certificate_text.h"
#include "output_format.h"

#include <openssl/obj_mac.h>

#include <cstdio>

namespace lzcert {

// Takes two operands, finds the certificate and prints it in one of two ways. JSON and tsv share
// one object, CertificateJson's fields plus those added here, which JSON dumps whole and tsv walks
// field by field. The text format calls the text helpers itself, with labels for people and
// TimeText for the dates.
int Show(const Arguments& arguments)
{
    if (arguments.operands.size() != 2) return kUsage;
    NamedCertificate named;
    // On false the exit code is in result, which lives just long enough to be returned.
    if (int result = 0; !FindNamedCertificate(arguments, false, named, result)) return result;
    // named owns the context; found and c borrow it, so neither may outlive named.
    const lz::CertContextPtr& found = named.certificate;
    PCCERT_CONTEXT c = found.get();
    const std::string basic = ExtensionText(c, NID_basic_constraints);
    const std::string extended = ExtensionText(c, NID_ext_key_usage);
    const std::string alternative = ExtensionText(c, NID_subject_alt_name);
    const std::string friendly = FriendlyName(c);
    if (arguments.format != Format::Text) {
        Json shown = CertificateJson(c);
        shown["sha256"] = Sha256Text(c);
        shown["publicKey"] = PublicKeyText(c);
        // An empty text stays empty here, where the text format says not stated.
        shown["basicConstraints"] = basic;
        shown["keyUsage"] = KeyUsageText(c);
        shown["extendedKeyUsage"] = extended;
        shown["subjectAltName"] = alternative;
        shown["friendlyName"] = friendly;
        shown["pem"] = PemText(c);
        if (arguments.format == Format::Json) {
            std::printf("%s\n", shown.dump(2).c_str());
            return 0;
        }
        for (const auto& [field, value] : shown.items()) {
            if (field == "key") {
                // The value of key is an object or null, not a string, so the link's text is
                // printed instead, or an empty cell without a link.
                PrintTsv({field, lz::GetKeyProviderInfo(c) ? KeyLinkText(c) : ""});
                continue;
            }
            std::string text = value.get<std::string>();
            if (field == "pem") {
                // One line: the Base64 body alone.
                std::string body;
                // Joins the lines between the BEGIN and END markers: the lines MIIB and AAAA
                // become MIIBAAAA.
                for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
                    end = text.find('\n', at);
                    // Without this, npos + 1 would wrap to 0 and the loop would start over.
                    if (end == std::string::npos) end = text.size();
                    const std::string line = text.substr(at, end - at);
                    if (!line.starts_with("-----")) body += line;
                }
                text = body;
            }
            PrintTsv({field, text});
        }
        return 0;
    }
    std::printf("Subject:       %s\n", SubjectText(c).c_str());
    std::printf("Issuer:        %s\n", IssuerText(c).c_str());
    std::printf("Serial:        %s\n", SerialText(c).c_str());
    std::printf("Not before:    %s\n", TimeText(c->pCertInfo->NotBefore).c_str());
    std::printf("Not after:     %s\n", TimeText(c->pCertInfo->NotAfter).c_str());
    std::printf("SHA-1:         %s\n", Sha1Text(c).c_str());
    std::printf("SHA-256:       %s\n", Sha256Text(c).c_str());
    std::printf("Public key:    %s\n", PublicKeyText(c).c_str());
    std::printf("Basic constr.: %s\n", basic.empty() ? "not stated" : basic.c_str());
    std::printf("Key usage:     %s\n", KeyUsageText(c).c_str());
    std::printf("Ext. usage:    %s\n", extended.empty() ? "not stated" : extended.c_str());
    // Absent alternative names and an absent friendly name get no line at all, unlike the two
    // extensions shown as not stated.
    if (!alternative.empty()) std::printf("Alt. names:    %s\n", alternative.c_str());
    std::printf("Key:           %s\n", KeyLinkText(c).c_str());
    if (!friendly.empty()) std::printf("Friendly name: %s\n", friendly.c_str());
    std::printf("%s", PemText(c).c_str());
    return 0;
}

} // namespace lzcert
