// Certificate chains: the chain engines of the current user and of the local
// machine, built on OpenSSL's verifier, with the platform's trust status bits.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"

#include <chrono>
#include <cstdint>

// Engines: null is the current user's. The user's engine trusts the roots of the user
// and of the machine and takes intermediates from both "CA" stores; the machine's
// engine takes the machine's stores only. The machine's root store includes the
// system's trust anchors; a certificate the system distrusts is trusted by neither
// engine, whichever store holds it.
struct CertChainEngineObject;
using HCERTCHAINENGINE = CertChainEngineObject*;
#define HCCE_CURRENT_USER (static_cast<HCERTCHAINENGINE>(nullptr))
#define HCCE_LOCAL_MACHINE (reinterpret_cast<HCERTCHAINENGINE>(static_cast<std::uintptr_t>(1)))

// Error bits, for each element and or-ed into its chain and the chain context.
constexpr DWORD CERT_TRUST_NO_ERROR = 0x00000000;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
constexpr DWORD CERT_TRUST_IS_REVOKED = 0x00000004;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x00000010;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
constexpr DWORD CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x00000040;
constexpr DWORD CERT_TRUST_IS_CYCLIC = 0x00000080;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x00000100;
constexpr DWORD CERT_TRUST_INVALID_POLICY_CONSTRAINTS = 0x00000200;
constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x00000400;
constexpr DWORD CERT_TRUST_INVALID_NAME_CONSTRAINTS = 0x00000800;
constexpr DWORD CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT = 0x00001000;
constexpr DWORD CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT = 0x00002000;
constexpr DWORD CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT = 0x00004000;
constexpr DWORD CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT = 0x00008000;
constexpr DWORD CERT_TRUST_IS_OFFLINE_REVOCATION = 0x01000000;
constexpr DWORD CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY = 0x02000000;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;
// The system's trust configuration distrusts the certificate (p11-kit's blocklist).
constexpr DWORD CERT_TRUST_IS_EXPLICIT_DISTRUST = 0x04000000;

// Information bits.
constexpr DWORD CERT_TRUST_HAS_NAME_MATCH_ISSUER = 0x00000004;
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x00000008;

// Flags of CertGetCertificateChain. Revocation is checked for the end certificate
// only: CRLs of the engine's stores, else the certificate's distribution points
// (http:// and file://), cached for the user until their next update. A chain that
// lacks an issuer fetches it from the caIssuers address of the certificate that
// names it (http:// only, a DER certificate or a PKCS#7 bundle, under the same size
// limit, time-out and cache) and takes it as an intermediate, never as a root.
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_END_CERT = 0x10000000;
// No network, only the stores and the cache, for revocation lists and issuers alike.
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY = 0x80000000;

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
constexpr DWORD USAGE_MATCH_TYPE_OR = 1;

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier; // dotted identifiers
};
struct CERT_USAGE_MATCH {
    DWORD dwType; // USAGE_MATCH_TYPE_AND: every identifier; OR: one of them
    CERT_ENHKEY_USAGE Usage;
};
struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};

struct CERT_CHAIN_ELEMENT {
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

// Element 0 is the end certificate, the last the root (or the last certificate found).
struct CERT_SIMPLE_CHAIN {
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain; // always 1
    PCERT_SIMPLE_CHAIN* rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

extern "C" {
// Builds the certificate's chain with the engine at the time given (now when null),
// taking further certificates and CRLs from the additional store and the
// certificate's own store. TRUE with a chain whose trust status says what is wrong;
// FALSE only when no chain can be built (E_INVALIDARG for bad arguments or unknown
// flags, E_OUTOFMEMORY).
LZAPI BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                                   HCERTSTORE additionalStore, const CERT_CHAIN_PARA* para, DWORD flags, void* reserved,
                                   PCCERT_CHAIN_CONTEXT* chain);
// Frees the chain and the references it holds; null is allowed.
LZAPI void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
}

namespace lz {
// The verdict of a chain's trust error status, the first that holds:
// CERT_E_REVOKED, CERT_E_EXPIRED, CERT_E_REVOCATION_FAILURE only when revocation
// is all that is in question, CERT_E_CHAINING for any other fault, else 0. A chain
// that does not hold never reads as "revocation unknown", which pages take for a
// server that is down.
LZAPI DWORD ChainVerdict(DWORD errorStatus);

// The longest a distribution point's CRL may take to arrive, and its largest size.
LZAPI void SetUrlRetrievalTimeout(std::chrono::milliseconds timeout);
constexpr std::size_t kMaxRetrievedCrlSize = 8u << 20;
} // namespace lz
