// The per-user record of a key pair whose certificate is awaited:
// HKEY_CURRENT_USER\Software\Quillmere\CertEnroll\<PublicKeyHash>.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// After <string>: the registry header uses std::string without including it.
#include "platform/base/types.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"

namespace lz {

// The record's key below HKEY_CURRENT_USER. The hash is 40 hexadecimal digits
// computed here, never text from a script, so it cannot reach another key.
std::string PendingRequestPath(std::string_view publicKeyHash);

// What the record holds, narrow texts in the ANSI code page.
struct PendingRequest {
    std::string providerName;
    std::string containerName;
    DWORD keySpec = 0;
    DWORD providerType = 0;
    std::string publicKeyHash;
};

// Creates (or opens) the record's key and writes its six values, the last the
// local time of writing; the writes' own results are not examined. Returns the
// result of creating the key.
[[nodiscard]] LONG WritePendingRequest(const PendingRequest& record);

} // namespace lz
