// lzcert import and export: PKCS#12 files to and from the system stores.
#pragma once

#include "platform/crypt/crypt.h"

#include <string>

namespace lzcert {

struct Pkcs12Options {
    bool machine = false;
    std::string passwordFile; // empty: ask on the terminal
    bool notExportable = false;
};

// Every certificate of the file that has its private key goes into the MY store,
// the key into a new container; the others are named and left out.
int ImportPfxFile(const Pkcs12Options& options, const std::string& path);

// The certificate and its private key into a new file (mode 0600).
int ExportPfxFile(const Pkcs12Options& options, PCCERT_CONTEXT certificate, const std::string& path);

// What a PKCS#12 failure means, in words and its value.
std::string PfxErrorText(DWORD error);

} // namespace lzcert
