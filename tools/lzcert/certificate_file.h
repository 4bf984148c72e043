// Reading certificates and revocation lists from a file: DER, or PEM with one or
// more blocks of either kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzcert {

struct FileObjects {
    std::vector<std::vector<std::uint8_t>> certificates;
    std::vector<std::vector<std::uint8_t>> crls;
};

// The DER of every certificate and CRL in the file (PEM blocks of other kinds are
// skipped). False with a message in error when the file cannot be read or holds
// neither.
bool ReadObjectsFile(const std::string& path, FileObjects& objects, std::string& error);

} // namespace lzcert
