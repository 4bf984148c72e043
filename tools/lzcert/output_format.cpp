/*
 * Renders certificates and CRLs for two kinds of reader: JSON objects and tab-separated lines for
 * scripts, and a short indented block for people. JSON and summary draw on the same text helpers
 * but differ in the time text, IsoTimeText for JSON and TimeText for the summary. An absent key
 * link, system source or next update becomes a JSON null, while the summary leaves its system line
 * out.
 */
#include "output_format.h"

#include "certificate_text.h"

#include "platform/base/bstr.h"

#include <cstdio>

namespace lzcert {
namespace {

// A field for the tsv format: tabs and line ends would split it.
std::string Cell(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// The key link for scripts: null, or its parts.
Json KeyLinkJson(PCCERT_CONTEXT certificate)
{
    const auto link = lz::GetKeyProviderInfo(certificate);
    if (!link) return nullptr;
    return Json{{"provider", lz::Utf16ToUtf8(link->providerName)},
                {"container", lz::Utf16ToUtf8(link->containerName)},
                {"providerType", link->providerType},
                {"keySpec", link->keySpec},
                {"containerMissing", KeyContainerMissing(certificate)}};
}

} // namespace

void PrintTsv(const std::vector<std::string>& cells)
{
    std::string line;
    // The tab goes before each cell but the first, so an empty cell keeps its column: a, nothing
    // and c print as a, two tabs and c.
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + Cell(cells[i]);
    std::printf("%s\n", line.c_str());
}

Json CertificateJson(PCCERT_CONTEXT c)
{
    // Json keeps the order of insertion, so the order here is the order in the output.
    return Json{{"subject", SubjectText(c)},
                {"issuer", IssuerText(c)},
                {"serial", SerialText(c)},
                {"notBefore", IsoTimeText(c->pCertInfo->NotBefore)},
                {"notAfter", IsoTimeText(c->pCertInfo->NotAfter)},
                {"sha1", Sha1Text(c)},
                {"key", KeyLinkJson(c)},
                {"system", SystemAnchorSource(c).empty() ? Json() : Json(SystemAnchorSource(c))}};
}

Json CrlJson(PCCRL_CONTEXT c)
{
    // A CRL need not name its next update; a time whose two halves are both zero stands for that
    // and gives null, not a date in 1601.
    const FILETIME& next = c->pCrlInfo->NextUpdate;
    return Json{{"issuer", CrlIssuerText(c)},
                {"thisUpdate", IsoTimeText(c->pCrlInfo->ThisUpdate)},
                {"nextUpdate", next.dwLowDateTime || next.dwHighDateTime ? Json(IsoTimeText(next)) : Json()},
                {"revoked", c->pCrlInfo->cCRLEntry},
                {"sha1", CrlSha1Text(c)}};
}

void PrintSummary(PCCERT_CONTEXT certificate, int index)
{
    std::printf("[%d] %s\n", index, SubjectText(certificate).c_str());
    std::printf("    Issuer:  %s\n", IssuerText(certificate).c_str());
    std::printf("    Serial:  %s\n", SerialText(certificate).c_str());
    std::printf("    Valid:   %s to %s\n", TimeText(certificate->pCertInfo->NotBefore).c_str(),
                TimeText(certificate->pCertInfo->NotAfter).c_str());
    std::printf("    SHA-1:   %s\n", Sha1Text(certificate).c_str());
    std::printf("    Key:     %s\n", KeyLinkText(certificate).c_str());
    if (const std::string source = SystemAnchorSource(certificate); !source.empty())
        std::printf("    System:  a trust anchor of the system's (%s), read-only\n", source.c_str());
}

} // namespace lzcert
