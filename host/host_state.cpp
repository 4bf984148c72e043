#include "host/host_state.h"

#include "host/error_text.h"
#include "host/engine_text.h"
#include "platform/com/activation.h"

#include <cstdio>
#include <cstdlib>

#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz::host {

namespace {

void FatalError(void* udata, const char* message)
{
    std::fprintf(stderr, "lzscript: fatal script engine error: %s\n", message ? message : "");
    std::abort();
}

// The line of the innermost script function on the call stack (native
// functions have none), or 0.
duk_int_t CallerLine(duk_context* ctx)
{
    for (duk_int_t level = -1; level >= -64; --level) {
        duk_inspect_callstack_entry(ctx, level);
        if (!duk_is_object(ctx, -1)) {
            duk_pop(ctx);
            return 0;
        }
        duk_get_prop_string(ctx, -1, "lineNumber");
        const duk_int_t line = duk_get_int(ctx, -1);
        duk_pop_2(ctx);
        if (line > 0) return line;
    }
    return 0;
}

void DefineValue(duk_context* ctx, const char* name)
{
    // [... error value] -> [... error]
    duk_push_string(ctx, name);
    duk_insert(ctx, -2);
    duk_def_prop(ctx, -3,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
}

// False when the platform's dialogs have nowhere to appear: the host chose none, or
// chose the terminal and there is none.
bool UserInterfaceAvailable()
{
    const char* ui = std::getenv("LZ_UI");
    const std::string_view choice = ui ? ui : "";
    if (choice == "none") return false;
    if (choice != "terminal") return true;
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (terminal >= 0) {
        close(terminal);
        return true;
    }
    // Without a terminal the questions read a piped or redirected standard input.
    struct stat input {};
    return fstat(STDIN_FILENO, &input) == 0 && (S_ISFIFO(input.st_mode) || S_ISREG(input.st_mode) ||
                                                S_ISSOCK(input.st_mode));
}

// Pushes the recorded failure as an Error and clears it.
void PushPendingError(HostState& host)
{
    duk_context* ctx = host.ctx;
    const CallFailure failure = std::move(host.pending);
    host.pending = {};
    std::u16string description = failure.description;
    if (description.empty() && failure.code == E_UNEXPECTED && !UserInterfaceAvailable())
        // A dialog that nothing could show fails with this code and no record.
        description = u"no user interface available to show a dialog (lzscript --ui=gtk or --ui=terminal shows one)";
    const std::string text = Utf16ToEngine(description.empty() ? StandardErrorText(failure.code) : description);
    const duk_int_t line = CallerLine(ctx);

    duk_push_global_stash(ctx);
    duk_get_prop_literal(ctx, -1, kErrorKey);
    duk_remove(ctx, -2);
    duk_push_lstring(ctx, text.data(), text.size());
    duk_new(ctx, 1);
    duk_push_int(ctx, failure.code);
    DefineValue(ctx, "number");
    duk_push_lstring(ctx, text.data(), text.size());
    DefineValue(ctx, "description");
    if (line > 0) {
        duk_push_int(ctx, line);
        DefineValue(ctx, "lineNumber");
    }
    duk_push_lstring(ctx, host.settings.scriptName.data(), host.settings.scriptName.size());
    DefineValue(ctx, "fileName");
}

void PushQuit(HostState& host)
{
    duk_push_error_object(host.ctx, DUK_ERR_ERROR, "the script quit");
}

} // namespace

HostState::HostState(ScriptSettings scriptSettings) : settings(std::move(scriptSettings))
{
    ctx = duk_create_heap(nullptr, nullptr, nullptr, this, FatalError);
    if (!ctx) throw std::bad_alloc();
    // The constructors the host itself uses, safe from scripts that replace them.
    duk_push_global_stash(ctx);
    duk_get_global_string(ctx, "Date");
    duk_put_prop_literal(ctx, -2, kDateKey);
    duk_get_global_string(ctx, "Error");
    duk_put_prop_literal(ctx, -2, kErrorKey);
    duk_pop(ctx);
}

HostState::~HostState()
{
    // Destroying the heap runs the finalizers, which give most references back.
    duk_destroy_heap(ctx);
    ctx = nullptr;
    ReleaseAll();
    memberTables.Clear();
    if (comInitialized) CoUninitialize();
}

HostState& HostState::From(duk_context* ctx)
{
    duk_memory_functions functions{};
    duk_get_memory_functions(ctx, &functions);
    return *static_cast<HostState*>(functions.udata);
}

bool HostState::Fail(HRESULT code, std::u16string description)
{
    pending.code = code;
    pending.description = std::move(description);
    return false;
}

bool HostState::Fail(CallFailure failure)
{
    pending = std::move(failure);
    return false;
}

void HostState::ReleaseAll()
{
    enumerators.clear();
    objects.clear();
}

duk_ret_t ThrowPending(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting)
        PushQuit(host);
    else
        PushPendingError(host);
    return duk_throw(ctx);
}

} // namespace lz::host
