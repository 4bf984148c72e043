// OpenSSL's verification errors in the platform's trust bits.
#pragma once

#include "platform/crypt/chain/chain.h"

namespace lz::crypt {

enum class VerifyErrorKind { Chain, CrlUnusable, Revoked };

struct MappedError {
    VerifyErrorKind kind;
    DWORD bits;
};

// The bits of one X509_V_ERR_* value reported for one certificate.
MappedError MapVerifyError(int error);

} // namespace lz::crypt
