// PKCS#12 backups of certificates with their keys, read back into temporary
// stores, and the deletion of a certificate from its store.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/handles.h"
#include "src/foundation/byte_buffer.h"

#include <optional>
#include <vector>

namespace lz {

// The PFX of every certificate of the store with its private key, under the
// password (unchanged UTF-16; null stays absent): a certificate without a key or
// with one that may not be exported fails it. False with the platform's last error.
[[nodiscard]] bool ExportPfx(HCERTSTORE store, BSTR password, ByteBuffer& pfx);

// OpenPfx: the file's temporary store with its keys imported under the flags. An
// absent password that fails is tried once more as the empty text, and an empty
// text as absent; the second try's outcome stands. Null with the last error.
CertStorePtr OpenPfx(const ByteBuffer& bytes, BSTR password, DWORD flags);

// Whether the password opens the file, whatever keys it holds, with the second try
// of OpenPfx; nothing is imported. False with the last error (ERROR_INVALID_PASSWORD
// for a wrong password).
[[nodiscard]] bool CheckPfxPassword(const ByteBuffer& bytes, BSTR password);

// The result of a file that did not open, from the last error: E_PKCS12_PASSWORD
// for a wrong password.
[[nodiscard]] HRESULT PfxOpenFailure();

// Deletes the certificate from the store it belongs to, through a second reference
// (the deletion consumes the one it is given). False with the last error.
[[nodiscard]] bool DeleteCertificate(PCCERT_CONTEXT certificate);

// Deletes the key containers that the imported store's certificates link to,
// except those that a certificate in kept links to: what an import made and then
// did not keep is not left behind. The last error is kept.
void DeleteUnkeptKeys(HCERTSTORE imported, const std::vector<PCCERT_CONTEXT>& kept);

// After an add replaced a store's copy of a certificate with stored, the container
// the old copy linked to (previous) is deleted when stored links elsewhere, the old
// container holds the certificate's public key, and no certificate of that
// location's stores links to it any more: an import or EXPORT_DISABLE leaves no
// copy of the key behind (an exportable one least of all). Keys on tokens stay.
// The last error is kept.
void DeleteReplacedContainer(const std::optional<KeyProviderInfo>& previous, PCCERT_CONTEXT stored);

} // namespace lz
