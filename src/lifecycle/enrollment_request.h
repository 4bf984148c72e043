// createPKCS10: a key pair in a key container, a request for it made from the
// request template, and the pending-request record of the key pair.
#pragma once

#include "platform/base/bstr.h"
#include "src/lifecycle/enroll_settings.h"

namespace lz {

// Opens the existing key pair (UseExistingKeySet) or creates a container and a new
// key pair, filling in ContainerName and ProviderName where they were empty; signs
// a copy of the template carrying the key pair's public key; writes the record;
// gives the DER request as one line of Base64. Failures post the enrollment record
// of their site. Nothing is rolled back: a created container and changed settings
// stay as they are.
[[nodiscard]] HRESULT CreateEnrollmentRequest(EnrollSettings& settings, Bstr& request);

} // namespace lz
