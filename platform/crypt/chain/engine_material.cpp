// The engines' stores, read again only when their database changed: a chain is built
// for every Verify, and reading and parsing every root and intermediate each time
// would cost far more than the check itself.
#include "platform/crypt/chain/internal/engine_material.h"

#include "platform/crypt/chain/chain.h"
#include "platform/crypt/internal/sqlite_handles.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/internal/sqlite_backend.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz::crypt {

namespace {

// What identifies one state of a location's database: its path, the file, and
// SQLite's count of commits by other connections as one connection kept open sees it.
struct DatabaseState {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t version = -1; // -1: no database; -2: unreadable, never the same twice
    bool operator==(const DatabaseState&) const = default;
};

class DatabaseWatch {
public:
    DatabaseState Current(const std::string& path)
    {
        DatabaseState state{path};
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) return state;
        state.device = info.st_dev;
        state.inode = info.st_ino;
        // A connection is never carried into a forked child, as SQLite asks.
        if (path != path_ || info.st_dev != device_ || info.st_ino != inode_ || !db_ || getpid() != process_) {
            if (getpid() != process_) static_cast<void>(db_.release()); // the parent's to close
            db_.reset();
            process_ = getpid();
            sqlite3* raw = nullptr;
            const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
            db_.reset(raw);
            if (opened != SQLITE_OK) db_.reset();
            path_ = path;
            device_ = info.st_dev;
            inode_ = info.st_ino;
        }
        state.version = -2;
        if (!db_) return state;
        sqlite3_busy_timeout(db_.get(), 5000);
        Statement version(db_.get(), "PRAGMA data_version");
        if (version.Step() == SQLITE_ROW) state.version = version.Integer(0);
        return state;
    }

private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    pid_t process_ = 0;
    SqlitePtr db_;
};

void Take(EngineMaterial& material, DWORD location, const char16_t* name, bool trust)
{
    const CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, name));
    // A store that cannot be read adds nothing; the chain shows what is missing.
    if (!store) return;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
        X509* x = CertificateX509(c);
        if (trust)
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
    DatabaseWatch user;
    DatabaseWatch machine;
    std::vector<DatabaseState> readAt;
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
    std::vector<DatabaseState> states;
    if (!machine)
        states.push_back(engine.user.Current(StoreDatabasePath(SystemStorePath(CERT_SYSTEM_STORE_CURRENT_USER))));
    states.push_back(engine.machine.Current(StoreDatabasePath(SystemStorePath(CERT_SYSTEM_STORE_LOCAL_MACHINE))));
    const bool unreadable = std::any_of(states.begin(), states.end(), [](const auto& s) { return s.version == -2; });
    if (!engine.material || unreadable || states != engine.readAt) {
        engine.material = Read(machine, EngineCrlLookUp());
        engine.readAt = std::move(states);
    }
    return engine.material;
}

} // namespace lz::crypt
