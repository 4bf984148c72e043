// lzcert import and export: PKCS#12 files to and from the system stores.
#pragma once

#include "platform/crypt/crypt.h"

#include <string>

namespace lzcert {

struct Pkcs12Options {
    bool machine = false;
    std::string passwordFile; // empty: ask on the terminal
    bool notExportable = false;
    bool trustRoots = false; // a root of the file goes into ROOT without asking
};

// Every certificate of the file that has its private key goes into the MY store,
// the key into a new container; the file's authorities go into the CA store, and a
// self-signed root into ROOT only when trustRoots or the user says yes on the
// terminal; other certificates are named and left out.
int ImportPfxFile(const Pkcs12Options& options, const std::string& path);

// The certificate and its private key into a new file (mode 0600).
int ExportPfxFile(const Pkcs12Options& options, PCCERT_CONTEXT certificate, const std::string& path);

// What a PKCS#12 failure means, in words and its value.
std::string PfxErrorText(DWORD error);

} // namespace lzcert
