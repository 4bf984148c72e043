// CertGetCertificateChain: the engine's stores gathered into OpenSSL's verifier,
// every error it reports kept for the certificate it concerns.
#include "platform/crypt/chain/chain.h"

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/chain/internal/crl_retrieval.h"
#include "platform/crypt/chain/internal/engine_material.h"
#include "platform/crypt/chain/internal/issuer_retrieval.h"
#include "platform/crypt/chain/internal/revocation.h"
#include "platform/crypt/chain/internal/trust_status.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/system_store_view.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509v3.h>

using namespace lz::crypt;

namespace {

// The engine's material and what this call adds to it (the additional store and the
// certificate's own store), with the contexts kept alive while OpenSSL uses them.
struct Material {
    // Shared ownership keeps the trusted store, intermediates and lists alive until the call ends.
    std::shared_ptr<const EngineMaterial> engine;
    BorrowedX509StackPtr untrusted{sk_X509_new_null()};
    std::vector<lz::CertContextPtr> contexts;
    // Leads from the verifier's X509 back to its context. Keys are object addresses, not contents,
    // so an equal certificate held in another X509 object is not found.
    std::map<const X509*, PCCERT_CONTEXT> contextOf;
    std::vector<lz::CrlContextPtr> crls;
    std::vector<X509Ptr> fetched; // issuers from caIssuers addresses, intermediates only

    void Take(HCERTSTORE store)
    {
        if (!store) return;
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
            X509* x = lz::CertificateX509(c);
            // The push takes no reference; the duplicate kept in contexts has to outlast the
            // stack's use.
            sk_X509_push(untrusted.get(), x);
            // emplace keeps the first context if the same X509 object turns up again.
            contextOf.emplace(x, c);
            contexts.emplace_back(CertDuplicateCertificateContext(c));
        }
        for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store, c));)
            crls.emplace_back(CertDuplicateCRLContext(c));
        ERR_clear_error();
    }
    PCCERT_CONTEXT ContextOf(const X509* x) const
    {
        // This call's stores are asked before the engine's. Fetched issuers are in neither map and
        // yield null, which ContextFor handles by encoding the certificate.
        if (const auto found = contextOf.find(x); found != contextOf.end()) return found->second;
        if (const auto found = engine->contextOf.find(x); found != engine->contextOf.end()) return found->second;
        return nullptr;
    }
};

// One fault from the verifier; depth 0 is the end certificate and higher depths lie nearer the
// root.
struct ReportedError {
    int depth;
    int error;
};

// Shared between BuildChain and the verifier's callbacks through the context's app data: Record
// appends to errors, while LookUpCrls reads the time and the cache-only choice. It must outlive
// the verification.
struct Verification {
    std::vector<ReportedError> errors;
    bool cacheOnly = false;
    std::time_t at = 0;
};

int Record(int ok, X509_STORE_CTX* context)
{
    if (!ok) {
        auto* verification = static_cast<Verification*>(X509_STORE_CTX_get_app_data(context));
        verification->errors.push_back({X509_STORE_CTX_get_error_depth(context), X509_STORE_CTX_get_error(context)});
    }
    // Go on: every problem of every certificate is wanted, not only the first.
    return 1;
}

// Called by the verifier when no list of the stores serves the end certificate.
STACK_OF(X509_CRL) * LookUpCrls(const X509_STORE_CTX* context, const X509_NAME*)
{
    // Slot 0 is where X509_STORE_CTX_set_app_data puts its pointer, so this is the Verification
    // that BuildChain set.
    const auto* verification = static_cast<const Verification*>(X509_STORE_CTX_get_ex_data(context, 0));
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    X509* subject = X509_STORE_CTX_get_current_cert(context);
    // Only the certificate at the bottom of the chain gets a fetched list; any other yields none.
    if (!verification || !chain || !subject || sk_X509_value(chain, 0) != subject) return nullptr;
    // A chain of one certificate has no issuer to pass on, so the retrieval gets null.
    X509* issuer = sk_X509_num(chain) > 1 ? sk_X509_value(chain, 1) : nullptr;
    X509CrlPtr crl = RetrieveCrl({subject, issuer, verification->at, verification->cacheOnly});
    if (!crl) return nullptr;
    STACK_OF(X509_CRL)* found = sk_X509_CRL_new_null();
    // Until the push succeeds crl still owns the list, so on failure freeing the stack alone is
    // enough.
    if (!found || !sk_X509_CRL_push(found, crl.get())) {
        sk_X509_CRL_free(found);
        return nullptr;
    }
    crl.release(); // the verifier frees the stack and its lists
    return found;
}

bool TimeValid(X509* x, std::time_t at)
{
    std::time_t t = at;
    // X509_cmp_time gives -1 for a time earlier than or equal to t, 1 for a later one and 0 for
    // one it cannot read. The first valid second therefore counts as valid, the exact notAfter
    // second does not, and an unreadable time makes the certificate invalid.
    return X509_cmp_time(X509_get0_notBefore(x), &t) < 0 && X509_cmp_time(X509_get0_notAfter(x), &t) > 0;
}

// The extended key usages the caller asked for, checked on the end certificate.
bool UsageMatches(X509* x, const CERT_USAGE_MATCH& usage)
{
    if (usage.Usage.cUsageIdentifier == 0) return true;
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
    if (!usages) return false; // no statement: any usage is asked for something it does not state
    auto has = [usages](const char* oid) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
            char text[128];
            // The final 1 asks for the dotted form even where OpenSSL knows a name, since the
            // caller's identifiers are dotted.
            if (OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(usages, i), 1) > 0 && std::strcmp(text, oid) == 0)
                return true;
        }
        return false;
    };
    bool all = true;
    bool any = false;
    for (DWORD i = 0; i < usage.Usage.cUsageIdentifier; ++i) {
        const char* oid = usage.Usage.rgpszUsageIdentifier[i];
        // A null identifier counts as not found: it fails an AND request but does not spoil an OR
        // request.
        const bool found = oid && has(oid);
        all = all && found;
        any = any || found;
    }
    EXTENDED_KEY_USAGE_free(usages);
    // If A and B are requested and the certificate states only A, all is false and any is true, so
    // AND fails and OR passes. Every type other than OR is treated as AND.
    return usage.dwType == USAGE_MATCH_TYPE_OR ? any : all;
}

// The caller sees only the CERT_CHAIN_CONTEXT base; the rest is the storage its pointers lead
// into. Because the object points into itself, it must not be copied or moved once filled, and it
// has to be freed as a ChainObject.
struct ChainObject : CERT_CHAIN_CONTEXT {
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePointer = &simple;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
    std::vector<lz::CertContextPtr> contexts;
};

lz::CertContextPtr ContextFor(X509* x, PCCERT_CONTEXT end, const Material& material)
{
    // An existing context is preferred: first the caller's own, then one from the stores. Only a
    // certificate with neither, such as a fetched issuer, is encoded to DER and given a new
    // context.
    if (x == lz::CertificateX509(end)) return lz::DuplicateContext(end);
    if (PCCERT_CONTEXT known = material.ContextOf(x)) return lz::DuplicateContext(known);
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    if (length <= 0) return nullptr;
    OpenSslBytes owned(der);
    return lz::CertContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(length)));
}

// An issuer fetched may lack its own issuer in turn; a few levels are real, more are not.
constexpr int kMaxIssuerRounds = 3;

// Whether the chain stops at its last certificate for want of an issuer.
bool LacksIssuer(const Verification& verification, int count)
{
    // The fault must sit at the last position: with two certificates that is depth 1. A chain
    // ending in a self-signed certificate that is not trusted is reported under another error, so
    // no issuer is sought for it.
    for (const ReportedError& reported : verification.errors)
        if (reported.depth == count - 1 && (reported.error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                                            reported.error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT))
            return true;
    return false;
}

// Any bit outside this mask makes the call fail with E_INVALIDARG, so a newly supported flag has
// to be added here.
constexpr DWORD kKnownFlags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;

BOOL BuildChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time, HCERTSTORE additionalStore,
                const CERT_CHAIN_PARA* para, DWORD flags, PCCERT_CHAIN_CONTEXT* result)
{
    // The engine handle is only compared, never dereferenced: the machine's is the constant 1, not
    // an address.
    const bool machine = engine == HCCE_LOCAL_MACHINE;
    if (!result || !context || (engine != HCCE_CURRENT_USER && !machine) || (flags & ~kKnownFlags))
        return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    const bool checkRevocation = (flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) != 0;

    Material material;
    material.engine = MaterialFor(machine);
    if (!material.untrusted) return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);
    for (X509* x : material.engine->intermediates)
        sk_X509_push(material.untrusted.get(), x);
    material.Take(additionalStore);
    material.Take(context->hCertStore);

    X509* end = lz::CertificateX509(context);
    Verification verification;
    // One moment is fixed here and used for the verifier, the lists and the validity checks, so
    // they cannot disagree.
    verification.at = time ? lz::UnixTimeFromFileTime(*time) : std::time(nullptr);
    // This also governs issuer retrieval, so the flag matters even when revocation is not checked.
    verification.cacheOnly = (flags & CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY) != 0;

    // The stores' lists for the end certificate's issuer that are current; an expired
    // list counts as none, so a later one is looked for.
    BorrowedCrlStackPtr crls(sk_X509_CRL_new_null());
    if (!crls) return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);
    if (checkRevocation) {
        const X509_NAME* issuerName = X509_get_issuer_name(end);
        // as_const gives both addresses the same pointer type, which the braced list needs.
        for (const std::vector<lz::CrlContextPtr>* list : {&material.engine->crls, &std::as_const(material.crls)})
            for (const auto& crl : *list) {
                X509_CRL* candidate = lz::CrlX509(crl.get());
                if (X509_NAME_cmp(X509_CRL_get_issuer(candidate), issuerName) == 0 &&
                    CrlCurrentAt(candidate, verification.at))
                    sk_X509_CRL_push(crls.get(), candidate);
            }
    }

    // A chain that lacks an issuer asks the caIssuers address of its last certificate,
    // and is built again with what came as intermediates.
    X509StoreCtxPtr verifier;
    // Faults in certificates do not show here, because Record lets the verifier go on; a negative
    // value means the verification itself could not be carried out.
    int verified = -1;
    // One deadline covers all rounds together, so several missing issuers do not multiply the
    // wait.
    const auto issuerDeadline = std::chrono::steady_clock::now() + UrlRetrievalTimeout();
    // Rounds 0, 1 and 2 may each fetch issuers and round 3 only builds, so there are at most four
    // builds and three retrievals.
    for (int round = 0;; ++round) {
        // Faults of the previous, shorter chain must go: its missing-issuer error would otherwise
        // mark a chain that is now complete.
        verification.errors.clear();
        // Each round needs a fresh context. The reset also frees the previous round's chain, so
        // nothing may keep pointers from it.
        verifier.reset(X509_STORE_CTX_new());
        if (!verifier ||
            X509_STORE_CTX_init(verifier.get(), material.engine->trusted.get(), end, material.untrusted.get()) != 1) {
            ERR_clear_error();
            return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);
        }
        X509_STORE_CTX_set_app_data(verifier.get(), &verification);
        X509_STORE_CTX_set_verify_cb(verifier.get(), Record);
        X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(verifier.get());
        X509_VERIFY_PARAM_set_time(parameters, verification.at);
        if (checkRevocation) {
            // This flag alone checks just the end certificate; OpenSSL checks the issuers'
            // revocation only with a further flag.
            X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_CRL_CHECK);
            // The verifier does not take over the stack, so the same one can serve every round.
            X509_STORE_CTX_set0_crls(verifier.get(), crls.get());
        }
        verified = X509_verify_cert(verifier.get());
        ERR_clear_error();
        STACK_OF(X509)* partial = X509_STORE_CTX_get0_chain(verifier.get());
        if (verified < 0 || round >= kMaxIssuerRounds || !partial || !LacksIssuer(verification, sk_X509_num(partial)))
            break;
        std::vector<X509Ptr> issuers = RetrieveIssuers(
            {sk_X509_value(partial, sk_X509_num(partial) - 1), verification.at, verification.cacheOnly, issuerDeadline});
        if (issuers.empty()) break;
        for (X509Ptr& issuer : issuers) {
            // The stack holds a bare pointer and fetched becomes the owner; moving the owner
            // leaves the X509 at the same address. Being among the untrusted certificates, it
            // still needs a trusted root above it.
            sk_X509_push(material.untrusted.get(), issuer.get());
            material.fetched.push_back(std::move(issuer));
        }
    }
    // The chain belongs to the verifier, which therefore has to stay alive while the elements are
    // filled.
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(verifier.get());
    if (verified < 0 || !built || sk_X509_num(built) == 0) return Failed<BOOL>(static_cast<DWORD>(E_FAIL), FALSE);

    auto chain = std::make_unique<ChainObject>();
    const int count = sk_X509_num(built);
    // Sized once and not changed again, because elementPointers will hold addresses inside this
    // vector.
    chain->elements.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        X509* x = sk_X509_value(built, i);
        CERT_CHAIN_ELEMENT& element = chain->elements[static_cast<std::size_t>(i)];
        chain->contexts.push_back(ContextFor(x, context, material));
        if (!chain->contexts.back()) return Failed<BOOL>(static_cast<DWORD>(E_OUTOFMEMORY), FALSE);
        element.pCertContext = chain->contexts.back().get();
        element.TrustStatus = {};
        // The verifier skips the times of certificates above a gap; every one is checked.
        if (!TimeValid(x, verification.at)) element.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_TIME_VALID;
        // This compares names and key identifiers without verifying the signature, so it sets an
        // information bit only.
        if (X509_check_issued(x, x) == X509_V_OK) element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        // Every element but the last has its issuer directly above it: with three certificates,
        // elements 0 and 1 get the bit.
        if (i + 1 < count) element.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
        if (SystemDistrusts(lz::CertificateSha1(element.pCertContext)))
            element.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_EXPLICIT_DISTRUST;
    }
    ERR_clear_error();

    // A list that cannot be used makes the status unknown, also when it lists the
    // certificate: only a usable list revokes.
    bool crlUnusable = false;
    bool revoked = false;
    for (const ReportedError& reported : verification.errors) {
        const MappedError mapped = MapVerifyError(reported.error);
        // Keeps the index inside the elements: with two certificates, depth 5 becomes 1 and -1
        // becomes 0.
        const int depth = std::clamp(reported.depth, 0, count - 1);
        // Chain faults are marked on the certificate they concern; the two revocation kinds count
        // only at depth 0 and are dropped elsewhere.
        if (mapped.kind == VerifyErrorKind::Chain)
            chain->elements[static_cast<std::size_t>(depth)].TrustStatus.dwErrorStatus |= mapped.bits;
        else if (depth == 0 && mapped.kind == VerifyErrorKind::CrlUnusable)
            crlUnusable = true;
        else if (depth == 0 && mapped.kind == VerifyErrorKind::Revoked)
            revoked = true;
    }
    if (checkRevocation) {
        DWORD& status = chain->elements[0].TrustStatus.dwErrorStatus;
        if (crlUnusable)
            status |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
        else if (revoked)
            status |= CERT_TRUST_IS_REVOKED;
    }
    if (para && !UsageMatches(end, para->RequestedUsage))
        chain->elements[0].TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;

    DWORD errors = 0;
    for (CERT_CHAIN_ELEMENT& element : chain->elements) {
        // The chain carries the union of its elements' faults: 0x01 on one and 0x20 on another
        // give 0x21.
        errors |= element.TrustStatus.dwErrorStatus;
        chain->elementPointers.push_back(&element);
    }
    chain->simple.TrustStatus = {errors, 0};
    chain->simple.cElement = static_cast<DWORD>(count);
    chain->simple.rgpElement = chain->elementPointers.data();
    chain->TrustStatus = {errors, 0};
    chain->cChain = 1;
    chain->rgpChain = &chain->simplePointer;
    *result = chain.release();
    return TRUE;
}

} // namespace

namespace lz::crypt {
// The engines' stores take the end certificate's CRLs from beyond the stores here.
X509_STORE_CTX_lookup_crls_fn EngineCrlLookUp()
{
    // Any verification run on a store with this callback must keep a Verification, or null, in app
    // data slot 0, since LookUpCrls casts what it finds there.
    return LookUpCrls;
}
} // namespace lz::crypt

extern "C" {

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* para, DWORD flags, void*,
                             PCCERT_CHAIN_CONTEXT* chain)
{
    // Cleared first, so the caller holds null rather than a stale pointer when the call fails.
    if (chain) *chain = nullptr;
    return Guarded<BOOL>(
        FALSE, [&]() -> BOOL { return BuildChain(engine, context, time, additionalStore, para, flags, chain); });
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain)
{
    // The cast back to the full type lets the vectors and the certificate references they hold be
    // destroyed too. Only chains from CertGetCertificateChain may be passed.
    delete static_cast<const ChainObject*>(chain);
}

} // extern "C"
