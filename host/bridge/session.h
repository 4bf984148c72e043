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
#pragma once

#include "host/bridge/handle_table.h"
#include "host/bridge/site_consent.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace lz::bridge {

inline constexpr std::size_t kMaxSteps = 32;
inline constexpr std::size_t kMaxArguments = 32;
inline constexpr std::size_t kMaxNameLength = 256;
inline constexpr std::size_t kMaxEnumeratedItems = 4096;

class Session {
public:
    // How the session asks the user about a site; the platform's message box by default.
    using SiteQuestion = std::function<SiteAnswer(const std::string& origin)>;
    Session();
    explicit Session(SiteQuestion ask);
    ~Session();

    // One request's text to its answer's text. Never throws.
    std::string Handle(const std::string& request);
    std::size_t LiveHandles() const { return handles_.size(); }

private:
    nlohmann::json Dispatch(const nlohmann::json& request);
    void Admit(const std::string& origin);

    HandleTable handles_;
    std::optional<std::string> origin_; // the connection's site, once admitted
    bool refused_ = false;
    SiteQuestion ask_;
};

} // namespace lz::bridge
