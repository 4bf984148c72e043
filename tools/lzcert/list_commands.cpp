// lzcert list and find.
#include "commands.h"
#include "certificate_text.h"
#include "output_format.h"
#include "tools/common/usage.h"

#include "platform/base/bstr.h"

#include <cctype>
#include <cstdio>
#include <iterator>

namespace lzcert {
namespace {

// Lists one store in the format asked for. Text and TSV are printed at once, while JSON is only
// appended to stores for List to print as one document; heading matters to the text form alone.
int ListStore(const Arguments& arguments, const std::string& name, bool heading, Json* stores)
{
    std::string error;
    const auto store = Open(arguments, name, false, error);
    if (!store) return Fail(error);
    if (arguments.format == Format::Json) {
        Json certificates = Json::array();
        Json crls = Json::array();
        // Each enumeration call frees the context passed in and returns the next, so the body must
        // neither free c nor leave the loop early without freeing it.
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));)
            certificates.push_back(CertificateJson(c));
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) crls.push_back(CrlJson(c));
        stores->push_back(Json{{"store", name}, {"certificates", certificates}, {"crls", crls}});
        return 0;
    }
    if (arguments.format == Format::Tsv) {
        // Nine fields, in the order the usage text gives; a certificate without a key link keeps
        // an empty last field so that the columns stay aligned.
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));)
            PrintTsv({name, "certificate", Sha1Text(c), SerialText(c),
                      IsoTimeText(c->pCertInfo->NotBefore), IsoTimeText(c->pCertInfo->NotAfter),
                      SubjectText(c), IssuerText(c),
                      lz::GetKeyProviderInfo(c) ? KeyLinkText(c) : ""});
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) {
            // NextUpdate is optional in a CRL, and CryptoAPI gives its absence as an all-zero
            // FILETIME, which must not be printed as a date in 1601.
            const FILETIME& next = c->pCrlInfo->NextUpdate;
            PrintTsv({name, "crl", CrlSha1Text(c), "", IsoTimeText(c->pCrlInfo->ThisUpdate),
                      next.dwLowDateTime || next.dwHighDateTime ? IsoTimeText(next) : "", "",
                      CrlIssuerText(c), ""});
        }
        return 0;
    }
    if (heading) std::printf("Store %s:\n", name.c_str());
    int index = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) PrintSummary(c, ++index);
    if (index == 0) std::printf("(no certificates)\n");
    int crls = 0;
    for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));) {
        std::printf("CRL [%d] %s\n", ++crls, CrlIssuerText(c).c_str());
        std::printf("    This update: %s\n", TimeText(c->pCrlInfo->ThisUpdate).c_str());
        const FILETIME& next = c->pCrlInfo->NextUpdate;
        std::printf("    Next update: %s\n",
                    next.dwLowDateTime || next.dwHighDateTime ? TimeText(next).c_str() : "none");
        std::printf("    Revoked:     %lu\n", static_cast<unsigned long>(c->pCrlInfo->cCRLEntry));
        std::printf("    SHA-1:       %s\n", CrlSha1Text(c).c_str());
    }
    return 0;
}

// tolower is undefined for negative values other than EOF, hence the cast for bytes above 127. It
// works byte by byte, so a letter that takes several bytes in UTF-8 is not folded as one.
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Makes serials comparable as numbers: 00a1 and a1 both give a1, while 000 and an empty string
// both give 0.
std::string WithoutLeadingZeros(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Every criterion given must hold: subject and issuer contain the text (case ignored),
// the serial is the number given in hexadecimal, the thumbprint starts with the digits.
bool Matches(const Arguments& arguments, const std::string& text, PCCERT_CONTEXT c)
{
    if (!text.empty()) {
        const std::string digits = HexDigits(text);
        const bool named = Lower(SubjectText(c)).find(Lower(text)) != std::string::npos ||
                           Lower(IssuerText(c)).find(Lower(text)) != std::string::npos;
        // Without the test for empty digits, a text that is not hexadecimal would match all
        // certificates, since every thumbprint starts with the empty string. A text such as 0a1
        // matches the serial a1 as a number, but only thumbprints that really begin with 0a1.
        const bool numbered = !digits.empty() && (WithoutLeadingZeros(digits) == WithoutLeadingZeros(SerialText(c)) ||
                                                  Sha1Text(c).starts_with(digits));
        if (!named && !numbered) return false;
    }
    if (!arguments.subject.empty() &&
        Lower(SubjectText(c)).find(Lower(arguments.subject)) == std::string::npos)
        return false;
    if (!arguments.issuer.empty() && Lower(IssuerText(c)).find(Lower(arguments.issuer)) == std::string::npos)
        return false;
    if (!arguments.serial.empty() &&
        WithoutLeadingZeros(HexDigits(arguments.serial)) != WithoutLeadingZeros(SerialText(c)))
        return false;
    if (!arguments.sha1.empty() && Sha1Text(c).compare(0, HexDigits(arguments.sha1).size(),
                                                               HexDigits(arguments.sha1)) != 0)
        return false;
    return true;
}

} // namespace

int List(const Arguments& arguments)
{
    if (arguments.operands.size() > 1) return kUsage;
    Json stores = Json::array();
    if (arguments.format == Format::Tsv) PrintTsv({std::begin(kListColumns), std::end(kListColumns)});
    int result = 0;
    if (arguments.operands.size() == 1) {
        result = ListStore(arguments, arguments.operands[0], false, &stores);
    } else {
        const auto names = lz::SystemStoreNames(Location(arguments));
        if (names.empty() && arguments.format == Format::Text)
            std::printf("No stores of %s yet.\n", LocationName(arguments));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i && arguments.format == Format::Text) std::printf("\n");
            // A store that cannot be listed does not stop the others; the last failure becomes the
            // exit status.
            if (const int listed = ListStore(arguments, lz::Utf16ToUtf8(names[i]), true, &stores)) result = listed;
        }
    }
    // Printed once all stores are in, and not at all after a failure, so a reader of standard
    // output does not get a partial list that looks complete.
    if (arguments.format == Format::Json && result == 0)
        std::printf("%s\n", Json{{"stores", stores}}.dump(2).c_str());
    return result;
}

int Find(const Arguments& arguments)
{
    // Without a criterion the first operand is a text to look for anywhere: lzcert find alice.
    const bool criteria =
        !arguments.subject.empty() || !arguments.issuer.empty() || !arguments.serial.empty() || !arguments.sha1.empty();
    // A copy, because the text is taken off its front: find alice MY leaves MY at index 0, where
    // the form with criteria has its STORE from the start.
    std::vector<std::string> operands = arguments.operands;
    std::string text;
    if (!criteria) {
        // An empty text would let every certificate through, as Matches skips the test for it.
        if (operands.empty() || operands[0].empty())
            return lztools::UsageError("lzcert", "find needs TEXT, --subject, --issuer, --serial or --sha1");
        text = operands.front();
        operands.erase(operands.begin());
    }
    if (operands.size() > 1) return kUsage;
    // Without this check a --serial with no digits would compare as 0, and a --sha1 with none
    // would be a prefix of every thumbprint.
    for (const std::string* hex : {&arguments.serial, &arguments.sha1})
        if (!hex->empty() && HexDigits(*hex).empty())
            return Fail("not hexadecimal digits: " + *hex);
    std::vector<std::string> names;
    if (operands.size() == 1)
        names.push_back(operands[0]);
    else
        for (const auto& name : lz::SystemStoreNames(Location(arguments))) names.push_back(lz::Utf16ToUtf8(name));
    if (arguments.format == Format::Tsv) PrintTsv({std::begin(kListColumns), std::end(kListColumns)});
    Json found = Json::array();
    int matches = 0;
    for (const std::string& name : names) {
        std::string error;
        const auto store = Open(arguments, name, false, error);
        // Unlike List, the search ends at the first store that does not open; JSON then prints
        // nothing, while text and TSV matches already printed remain.
        if (!store) return Fail(error);
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
            if (!Matches(arguments, text, c)) continue;
            ++matches;
            if (arguments.format == Format::Json) {
                Json entry = Json{{"store", name}};
                entry.update(CertificateJson(c));
                found.push_back(entry);
            } else if (arguments.format == Format::Tsv) {
                PrintTsv({name, "certificate", Sha1Text(c), SerialText(c),
                          IsoTimeText(c->pCertInfo->NotBefore), IsoTimeText(c->pCertInfo->NotAfter),
                          SubjectText(c), IssuerText(c),
                          lz::GetKeyProviderInfo(c) ? KeyLinkText(c) : ""});
            } else {
                std::printf("Store %s ", name.c_str());
                // The number runs on across stores, so the third match is 3 whichever store it is
                // in.
                PrintSummary(c, matches);
            }
        }
    }
    if (arguments.format == Format::Json) std::printf("%s\n", Json{{"certificates", found}}.dump(2).c_str());
    if (matches == 0 && arguments.format == Format::Text) std::printf("(no certificate matches)\n");
    // No match is a failure status in every format, including JSON, whose document then has an
    // empty array.
    return matches ? 0 : kFailed;
}

} // namespace lzcert
