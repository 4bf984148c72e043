// Reading certificates and revocation lists from a file: DER, or PEM with one or
// more blocks, each a certificate, a CRL or a PKCS#7 bundle of them (.p7b).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzcert {

struct FileObjects {
    std::vector<std::vector<std::uint8_t>> certificates;
    std::vector<std::vector<std::uint8_t>> crls;
};

// The DER of every certificate and CRL in the file ("-" reads standard input; PEM
// blocks of other kinds are skipped). False with a message in error when the file
// cannot be read or holds neither.
bool ReadObjectsFile(const std::string& path, FileObjects& objects, std::string& error);

// The same for bytes already read; name says where they came from in the messages.
bool ParseObjects(const std::string& contents, const std::string& name, FileObjects& objects, std::string& error);

} // namespace lzcert
