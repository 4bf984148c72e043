// Requests as a hostile page sends them to lzbridge, one a line, through one
// connection of an allowed site: whatever they hold, each gets one answer, a JSON
// object with the request's id and a result or an error, and the host lives on.
// The harness sets the origin (the extension does, never the page) and passes no
// request with a slash in a text, and the process works in its own scratch folder,
// so a member that writes a named file writes it there. Nothing is shown. The site may
// use legacy pages: a line that begins "E " comes through the page's endpoint instead.
#include "host/bridge/session.h"
#include "host/bridge/site_consent.h"
#include "platform/process/module.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

using nlohmann::json;

bool HasPathText(const json& value)
{
    if (value.is_string()) return value.get_ref<const std::string&>().find_first_of("/\\") != std::string::npos;
    if (value.is_object() || value.is_array()) {
        for (const json& item : value) {
            if (HasPathText(item)) return true;
        }
        if (value.is_object()) {
            for (const auto& item : value.items()) {
                if (item.key().find_first_of("/\\") != std::string::npos) return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("LZ_UI", "none", 1);
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    const std::filesystem::path scratch = std::filesystem::path(profile ? profile : "/tmp") / "scratch";
    std::filesystem::create_directories(scratch);
    if (chdir(scratch.c_str()) != 0) std::abort();
    // The module's classes, as lzregsvr registers them, so that pages can create them.
    const HMODULE module = LoadLibraryA(LZ_MODULE_PATH);
    const auto registerServer = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    if (!registerServer || registerServer() != S_OK) std::abort();
    long error = 0;
    if (!lz::bridge::AllowSite("https://fuzz.example", error, true)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lz::bridge::Session session([](const std::string&) { return lz::bridge::SiteAnswer::AllowOnce; });
    // The endpoint itself is the HTTP layer's; here its requests reach the session alone.
    session.SetLegacyOpener([](const lz::bridge::LegacyEndpointSettings&) { return std::optional<std::string>(); });
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int count = 0; count < 16 && !rest.empty(); ++count) {
        const std::size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const bool throughEndpoint = line.rfind("E ", 0) == 0;
        if (throughEndpoint) line.erase(0, 2);
        json request = json::parse(line, nullptr, false);
        if (!request.is_discarded()) {
            if (HasPathText(request)) continue;
            if (request.is_object() && !throughEndpoint) request["origin"] = "https://fuzz.example";
            line = request.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        std::string text;
        if (throughEndpoint) {
            const auto answered = session.HandleLegacy(line);
            if (!answered) continue; // refused: the endpoint's 403
            text = *answered;
        } else {
            text = session.Handle(line);
        }
        const json answer = json::parse(text, nullptr, false);
        if (!answer.is_object() || !answer.contains("id") || answer.contains("result") == answer.contains("error"))
            std::abort();
    }
    return 0;
}
