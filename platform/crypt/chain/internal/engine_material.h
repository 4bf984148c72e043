// What an engine's system stores hold, read once and kept while the stores'
// databases are unchanged.
#pragma once

#include "platform/crypt/handles.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <map>
#include <memory>
#include <vector>

namespace lz::crypt {

struct EngineMaterial {
    X509StorePtr trusted;             // the roots
    std::vector<X509*> intermediates; // of the "CA" stores; owned by contexts
    std::map<const X509*, PCCERT_CONTEXT> contextOf;
    std::vector<CertContextPtr> contexts;
    std::vector<CrlContextPtr> crls; // of the root and "CA" stores
};

// The machine's engine or the user's. Every call asks SQLite whether a database
// changed since the material was read (its data version, and the file itself), and
// reads the stores again when one did.
std::shared_ptr<const EngineMaterial> MaterialFor(bool machine);

// The verifier's look-up of the end certificate's CRLs beyond the stores, which the
// engines' trusted stores carry (chain_engine.cpp).
X509_STORE_CTX_lookup_crls_fn EngineCrlLookUp();

} // namespace lz::crypt
