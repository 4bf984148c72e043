// A PKCS#12 file read into memory: its certificates in file order, each with the
// private key that belongs to it. Nothing here touches a store or a container.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

struct PfxCertificate {
    X509Ptr certificate;
    std::u16string friendlyName;
    // Index into PfxContents::keys, or none.
    std::optional<std::size_t> key;
};

struct PfxContents {
    std::vector<PfxCertificate> certificates;
    std::vector<EvpPkeyPtr> keys; // only keys some certificate uses
    // Keys that decrypted but that OpenSSL cannot read as keys (DSA keys whose
    // parameters the file leaves to the certificate): the password opened them.
    std::size_t unreadableKeys = 0;
};

// Reads the file with the password as UTF-8 text (none: the absent password, which
// is not the empty text). 0 on success, else the platform error that
// PFXImportCertStore reports. The limits of pfx.h are checked before the work
// they bound.
DWORD ReadPfx(std::span<const BYTE> bytes, const std::optional<std::string>& password, PfxContents& contents);

} // namespace lz::crypt
