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
std::string Sha256Text(PCCERT_CONTEXT certificate);
// "RSA 2048 bits", "EC 256 bits"; "unknown" when OpenSSL cannot read the key.
std::string PublicKeyText(PCCERT_CONTEXT certificate);
// The extension as OpenSSL prints it, on one line; empty when the certificate has none.
std::string ExtensionText(PCCERT_CONTEXT certificate, int nid);
// "2011-01-01T00:00:00Z", for the json and tsv formats.
std::string IsoTimeText(const FILETIME& time);
// "2011-01-01 00:00:00 UTC"
std::string TimeText(const FILETIME& time);
// The key-provider link, or "none"; ", container missing" ends it when the container
// it names is gone.
std::string KeyLinkText(PCCERT_CONTEXT certificate);
// True when the certificate's key link names a container that does not exist.
bool KeyContainerMissing(PCCERT_CONTEXT certificate);
std::string KeyUsageText(PCCERT_CONTEXT certificate);
std::string FriendlyName(PCCERT_CONTEXT certificate);
// Where a trust anchor that the system's configuration puts into the machine's root
// store comes from ("p11-kit", or a bundle's path); empty for a stored certificate.
std::string SystemAnchorSource(PCCERT_CONTEXT certificate);
// The certificate as one PEM block.
std::string PemText(PCCERT_CONTEXT certificate);
std::string CrlIssuerText(PCCRL_CONTEXT crl);
std::string CrlSha1Text(PCCRL_CONTEXT crl);
// The names of the trust error bits set, comma-separated; "ok" when none.
std::string TrustStatusText(DWORD errorStatus);
// A platform error number as words and its value.
std::string ErrorText(DWORD error);

} // namespace lzcert
