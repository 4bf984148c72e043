// One browser connection: the requests of one site, answered in order. The site's
// origin comes from the extension (the browser tells it who sent a message), never
// from the page; a connection serves the one origin it first met.
//
// Requests: {"id", "origin", "op", ...} with op one of
//   create    {"progid"}                      -> the new object's handle
//   run       {"handle", "steps": [step...]}  -> the last step's value
//   enumerate {"handle"}                      -> {"items": [value...]}
//   release   {"handle"}                      -> null
// A step is {"get": NAME, "args"?}, {"call": NAME, "args"?} or {"put": NAME, "value"}.
// Values: texts, numbers, booleans, null, {"$handle": n}, {"$date": ms since 1970 UTC},
// and, as an argument, {"$missing": true} for an omitted optional one.
// Answers: {"id", "result": value} or {"id", "error": {"number", "description"}}.
// A request that cannot be parsed is still answered with its id when the id could be
// read before the fault.
//
// Every request re-reads the site's one remembered value, so a revoke or a block
// reaches an open connection at its next call (and drops its objects).
//
// Legacy pages (a site allowed with `lzbridge sites --allow ORIGIN --legacy`):
//   legacy    {"port", "secret", "proof"}     -> null once the page's loopback endpoint listens
// and the endpoint's requests come back through HandleLegacy, with the operations above and
//   access    {"handle", "name"}              -> a property's value, or {"$function": true}
//                                                for a member the page must call
//   create    {"classid", "params"?: {...}}   -> an <object>'s control: the object-safety
//                                                calls a browser makes, then its <param>s
// where every object also carries "$type", its interface, which a page may cache kinds by,
// and "$value": true when it has a default member.
// The extension itself asks, without an origin, {"op": "legacy-sites"} -> [origin...].
#pragma once

#include "host/bridge/handle_table.h"
#include "host/bridge/legacy_endpoint.h"
#include "host/bridge/site_consent.h"
#include "host/member_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lz::bridge {

inline constexpr std::size_t kMaxSteps = 32;
inline constexpr std::size_t kMaxArguments = 32;
inline constexpr std::size_t kMaxNameLength = 256;
inline constexpr std::size_t kMaxEnumeratedItems = 4096;

// The answers' codes of the bridge's own refusals.
inline constexpr std::int32_t kSiteRefused = static_cast<std::int32_t>(0x80000201);
// ERROR_NOT_ENOUGH_QUOTA as a result: the site made its key pairs for this minute.
inline constexpr std::int32_t kKeyPairQuota = static_cast<std::int32_t>(0x80070718);

class Session {
public:
    // How the session asks the user about a site; the platform's message box by default.
    using SiteQuestion = std::function<SiteAnswer(const std::string& origin)>;
    // Seconds since 1970; the system's clock by default.
    using Clock = std::function<std::int64_t()>;
    Session();
    explicit Session(SiteQuestion ask, Clock clock = {});
    ~Session();

    // One request's text to its answer's text. Never throws.
    std::string Handle(const std::string& request);
    std::size_t LiveHandles() const { return handles_.size(); }

    // Opens the page's endpoint; the reason when it cannot.
    using LegacyOpener = std::function<std::optional<std::string>(const LegacyEndpointSettings& settings)>;
    void SetLegacyOpener(LegacyOpener open) { openLegacy_ = std::move(open); }
    // A request from the page's endpoint: its answer, or nothing when the connection
    // has no endpoint or its site may no longer use legacy pages (the endpoint's 403).
    std::optional<std::string> HandleLegacy(const std::string& request);

private:
    nlohmann::json Dispatch(const nlohmann::json& request);
    nlohmann::json OpenLegacy(const nlohmann::json& request);
    nlohmann::json Access(const nlohmann::json& request);
    nlohmann::json CreateControl(const nlohmann::json& request);
    void Admit(const std::string& origin);
    [[noreturn]] void RefuseFromNowOn(std::string description);
    void BeforeMember(const std::string& name);

    HandleTable handles_;
    std::optional<std::string> origin_; // the connection's site, once admitted
    bool always_ = false;               // admitted as a site allowed always: a revoke ends it
    std::optional<std::string> refused_; // why the connection is refused, once it is
    SiteQuestion ask_;
    Clock clock_;
    LegacyOpener openLegacy_;
    bool legacyOpen_ = false;  // the page's endpoint listens
    bool fromEndpoint_ = false; // the request being answered came through it
    host::MemberTables members_;
};

} // namespace lz::bridge
