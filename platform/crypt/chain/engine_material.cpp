// The engines' stores, read again only when their database changed: a chain is built
// for every Verify, and reading and parsing every root and intermediate each time
// would cost far more than the check itself.
#include "platform/crypt/chain/internal/engine_material.h"

#include "platform/crypt/chain/chain.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/store_generation.h"
#include "platform/crypt/store/system_store_view.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include <openssl/err.h>

namespace lz::crypt {

namespace {

void Take(EngineMaterial& material, DWORD location, const char16_t* name, bool trust)
{
    const CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, name));
    // A store that cannot be read adds nothing; the chain shows what is missing.
    if (!store) return;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
        X509* x = CertificateX509(c);
        // The system's distrust is final: a root a user added is no anchor then, only
        // a certificate the chain can show as distrusted.
        if (trust && !SystemDistrusts(CertificateSha1(c)))
            X509_STORE_add_cert(material.trusted.get(), x);
        else
            material.intermediates.push_back(x);
        material.contextOf.emplace(x, c);
        material.contexts.emplace_back(CertDuplicateCertificateContext(c));
    }
    for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store.get(), c));)
        material.crls.emplace_back(CertDuplicateCRLContext(c));
    ERR_clear_error();
}

std::shared_ptr<const EngineMaterial> Read(bool machine, X509_STORE_CTX_lookup_crls_fn lookUp)
{
    auto material = std::make_shared<EngineMaterial>();
    material->trusted.reset(X509_STORE_new());
    if (!material->trusted) throw std::bad_alloc();
    X509_STORE_set_lookup_crls(material->trusted.get(), lookUp);
    if (!machine) Take(*material, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT", true);
    Take(*material, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT", true);
    if (!machine) Take(*material, CERT_SYSTEM_STORE_CURRENT_USER, u"CA", false);
    Take(*material, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA", false);
    return material;
}

struct Engine {
    std::mutex mutex;
    StoreGenerationWatch user;
    StoreGenerationWatch machine;
    std::vector<StoreGeneration> readAt;
    std::shared_ptr<const EngineMaterial> material;
};

} // namespace

std::shared_ptr<const EngineMaterial> MaterialFor(bool machine)
{
    static Engine engines[2];
    Engine& engine = engines[machine ? 1 : 0];
    std::lock_guard lock(engine.mutex);
    // The states are taken before the stores are read: a commit in between shows as
    // a change at the next call.
    std::vector<StoreGeneration> states;
    if (!machine) states.push_back(engine.user.Current(CERT_SYSTEM_STORE_CURRENT_USER));
    states.push_back(engine.machine.Current(CERT_SYSTEM_STORE_LOCAL_MACHINE));
    const bool unreadable = std::any_of(states.begin(), states.end(), [](const auto& s) { return s.Unreadable(); });
    if (!engine.material || unreadable || states != engine.readAt) {
        engine.material = Read(machine, EngineCrlLookUp());
        engine.readAt = std::move(states);
    }
    return engine.material;
}

} // namespace lz::crypt
