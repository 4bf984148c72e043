// How lzcert shows certificates and the platform's errors.
#pragma once

#include "platform/crypt/crypt.h"

#include <string>

namespace lzcert {

std::string SubjectText(PCCERT_CONTEXT certificate);
std::string IssuerText(PCCERT_CONTEXT certificate);
// Hexadecimal, most significant byte first.
std::string SerialText(PCCERT_CONTEXT certificate);
std::string Sha1Text(PCCERT_CONTEXT certificate);
// "2011-01-01 00:00:00 UTC"
std::string TimeText(const FILETIME& time);
// The key-provider link, or "none".
std::string KeyLinkText(PCCERT_CONTEXT certificate);
std::string KeyUsageText(PCCERT_CONTEXT certificate);
std::string FriendlyName(PCCERT_CONTEXT certificate);
// The certificate as one PEM block.
std::string PemText(PCCERT_CONTEXT certificate);
std::string CrlIssuerText(PCCRL_CONTEXT crl);
std::string CrlSha1Text(PCCRL_CONTEXT crl);
// The names of the trust error bits set, comma-separated; "ok" when none.
std::string TrustStatusText(DWORD errorStatus);
// A platform error number as words and its value.
std::string ErrorText(DWORD error);

} // namespace lzcert
