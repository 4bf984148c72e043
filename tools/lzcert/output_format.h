// How the commands print certificates and CRLs in the json and tsv formats, and the
// summary the text format gives a certificate in a list.
#pragma once

#include "platform/crypt/crypt.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lzcert {

using Json = nlohmann::ordered_json;

// One tab-separated line; tabs and line ends within a cell become blanks.
void PrintTsv(const std::vector<std::string>& cells);

Json CertificateJson(PCCERT_CONTEXT c);
Json CrlJson(PCCRL_CONTEXT c);

// The header of list's and find's tsv lines.
inline constexpr const char* kListColumns[] = {"store", "kind", "sha1", "serial", "from", "to", "subject", "issuer", "key"};

// "[index] subject" and the certificate's issuer, serial, validity, SHA-1 and key link.
void PrintSummary(PCCERT_CONTEXT certificate, int index);

} // namespace lzcert
