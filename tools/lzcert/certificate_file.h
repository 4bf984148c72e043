// Reading certificates from a file: DER, or PEM with one or more blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzcert {

// The DER of every certificate in the file. False with a message in error when the
// file cannot be read or holds no certificate.
bool ReadCertificateFile(const std::string& path, std::vector<std::vector<std::uint8_t>>& certificates,
                         std::string& error);

} // namespace lzcert
