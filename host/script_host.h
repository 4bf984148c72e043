// A script engine whose scripts drive component objects as a page script does:
// `new ActiveXObject(progid)`, `new Enumerator(collection)` and WScript.
#pragma once

#include "host/host_state.h"

#include <memory>
#include <optional>
#include <string_view>

namespace lz::host {

class ScriptHost {
public:
    explicit ScriptHost(ScriptSettings settings);
    // Releases every object the scripts held, then the apartment.
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Makes `object` the global variable `name` of the scripts.
    [[nodiscard]] bool AddObject(std::string_view name, IUnknown* object);

    // Runs a script (UTF-8). Returns 0, the code given to WScript.Quit, or 1 after
    // an uncaught error, which is reported on the error stream as
    // "NAME(LINE): error 0xXXXXXXXX: DESCRIPTION".
    int Run(std::string_view source);
    // Runs a file before the script in the same engine (a prelude), its errors
    // reported with `name` and its own lines; returns as Run does. A prelude that
    // fails or quits ends the run: what runs after it runs nothing and returns
    // the same code.
    int RunPrelude(std::string_view source, std::string_view name);

    // Component objects the scripts can still reach or have not yet collected.
    std::size_t HeldObjects() const { return state_->objects.size(); }
    // Collects unreachable script values, releasing their objects.
    void CollectGarbage();

private:
    int RunFile(std::string_view source, std::string_view name);

    std::unique_ptr<HostState> state_;
    std::optional<int> ended_; // the code of a prelude that ended the run
};

} // namespace lz::host
