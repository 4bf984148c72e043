// The platform's trust bits for OpenSSL's verification errors.
#include "platform/crypt/chain/internal/trust_status.h"

#include <openssl/x509_vfy.h>

namespace lz::crypt {

// Translates OpenSSL's verification errors into trust bits, and trust bits into one result code.
// MapVerifyError handles a single error and adds a kind, which separates a fault of the chain from
// an unusable revocation list and from an actual revocation. ChainVerdict takes a set of such bits
// and returns the code of the first matching rule. Both rely on the same pair of revocation bits:
// a bit added to kUnknown alone would make ChainVerdict report an unusable list as a chaining
// failure.
MappedError MapVerifyError(int error)
{
    constexpr DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        // Not yet valid and expired share this bit, so ChainVerdict answers CERT_E_EXPIRED for
        // both.
        return {VerifyErrorKind::Chain, CERT_TRUST_IS_NOT_TIME_VALID};
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    // Keys and digests below OpenSSL's security level count as a bad signature, even if the
    // signature itself would verify.
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
        return {VerifyErrorKind::Chain, CERT_TRUST_IS_NOT_SIGNATURE_VALID};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return {VerifyErrorKind::Chain, CERT_TRUST_IS_UNTRUSTED_ROOT};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return {VerifyErrorKind::Chain, CERT_TRUST_IS_PARTIAL_CHAIN};
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
        return {VerifyErrorKind::Chain, CERT_TRUST_INVALID_BASIC_CONSTRAINTS};
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_PURPOSE:
        return {VerifyErrorKind::Chain, CERT_TRUST_IS_NOT_VALID_FOR_USAGE};
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_EXTENSION:
        return {VerifyErrorKind::Chain, CERT_TRUST_INVALID_EXTENSION};
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
        return {VerifyErrorKind::Chain, CERT_TRUST_INVALID_POLICY_CONSTRAINTS};
    case X509_V_ERR_PERMITTED_VIOLATION:
        return {VerifyErrorKind::Chain, CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT};
    case X509_V_ERR_EXCLUDED_VIOLATION:
        return {VerifyErrorKind::Chain, CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT};
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
        return {VerifyErrorKind::Chain, CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT};
    case X509_V_ERR_CERT_REVOKED:
        return {VerifyErrorKind::Revoked, CERT_TRUST_IS_REVOKED};
    // A list that is missing, out of date or badly signed does not show whether the certificate
    // was revoked, so these give unknown and not revoked.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return {VerifyErrorKind::CrlUnusable, kUnknown};
    // X509_V_OK has no case and would land here as an error, so call this only for a reported
    // failure.
    default:
        // Anything else OpenSSL finds wrong still makes the chain untrustworthy.
        return {VerifyErrorKind::Chain, CERT_TRUST_INVALID_EXTENSION};
    }
}

} // namespace lz::crypt

// The order of the tests decides which code wins when several bits are set: a certificate both
// revoked and expired gives 0x800B010C, and an expired one under an untrusted root gives
// 0x800B0101.
DWORD lz::ChainVerdict(DWORD errorStatus)
{
    constexpr DWORD kRevocationOnly = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    if (errorStatus & CERT_TRUST_IS_REVOKED) return 0x800B010C;     // CERT_E_REVOKED
    if (errorStatus & CERT_TRUST_IS_NOT_TIME_VALID) return 0x800B0101; // CERT_E_EXPIRED
    // Masks out the two revocation bits, so an untrusted root with unknown revocation gives
    // 0x800B010A.
    if (errorStatus & ~kRevocationOnly) return 0x800B010A;          // CERT_E_CHAINING
    // Only the two revocation bits can still be set here, meaning that the chain had no other
    // error.
    if (errorStatus) return 0x800B010E;                              // CERT_E_REVOCATION_FAILURE
    return 0;
}
