/*
 * Builds the global WScript object and the native functions behind it. They share the HostState
 * found through the context, which holds the arguments, the output stream and the quit request.
 * Quit records its code and throws to leave the script; after that Echo and the argument functions
 * throw again at once, so a script that catches the first throw gets no further with them.
 */
#include "host/wscript_binding.h"

#include "host/error_text.h"
#include "host/engine_text.h"

#include <ostream>

namespace lz::host {

namespace {

// Runs under duk_safe_call, because a script's own toString may throw and a symbol refuses
// conversion.
duk_ret_t SafeToString(duk_context* ctx, void*)
{
    duk_to_string(ctx, -1);
    return 1;
}

// Expects slots 0 to count - 1 to hold strings already, which Echo sees to. Echo("a", 1) writes "a
// 1", and no arguments write an empty line.
void WriteLine(HostState& host, duk_idx_t count)
{
    duk_context* ctx = host.ctx;
    std::string line;
    for (duk_idx_t i = 0; i < count; ++i) {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, i, &length);
        if (i > 0) line += ' ';
        line += EngineToUtf8({text, length});
    }
    line += '\n';
    if (!host.settings.output) return;
    host.settings.output->write(line.data(), static_cast<std::streamsize>(line.size()));
    host.settings.output->flush(); // the lines come in order with whatever the module writes
}

duk_ret_t Echo(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting) return ThrowPending(ctx);
    const duk_idx_t count = duk_get_top(ctx);
    // Objects turn into text through their default value, which may throw.
    for (duk_idx_t i = 0; i < count; ++i) {
        // The safe call consumes this copy, and its result then replaces the argument. All
        // arguments are converted before anything is written, so a throw from the last one leaves
        // no partial line.
        duk_dup(ctx, i);
        if (duk_safe_call(ctx, SafeToString, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return duk_throw(ctx);
        duk_replace(ctx, i);
    }
    if (!host.Guard([&] {
            WriteLine(host, count);
            return true;
        }))
        return ThrowPending(ctx);
    return 0;
}

duk_ret_t Quit(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    // The first call decides: Quit(3) followed by a caught throw and Quit(5) still ends with 3.
    if (!host.quitting) {
        host.quitting = true;
        // The function is registered with one parameter, so a call without arguments sees
        // undefined here and gives 0.
        host.quitCode = duk_is_undefined(ctx, 0) ? 0 : static_cast<int>(duk_to_int32(ctx, 0));
    }
    return ThrowPending(ctx);
}

// Goes through UTF-16 because Duktape scripts see a character beyond the basic plane as two
// surrogates, which UTF-8 does not encode separately.
void PushText(duk_context* ctx, const std::string& utf8)
{
    const std::string text = Utf16ToEngine(Utf8ToUtf16(utf8));
    duk_push_lstring(ctx, text.data(), text.size());
}

bool ArgumentAt(HostState& host)
{
    duk_context* ctx = host.ctx;
    // Anything but a number, or no argument at all, becomes -1 and so falls out of range.
    const double index = duk_get_number_default(ctx, 0, -1);
    const auto& arguments = host.settings.arguments;
    // Written as a negated range so that NaN is refused too, and tested before the cast. With two
    // arguments 0 and 1 pass, while 2, -1 and 1.5 fail.
    if (!(index >= 0 && index < static_cast<double>(arguments.size())) || index != static_cast<duk_int_t>(index))
        return host.Fail(kSubscriptOutOfRange);
    PushText(ctx, arguments[static_cast<std::size_t>(index)]);
    return true;
}

duk_ret_t ArgumentItem(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return ArgumentAt(host); })) return ThrowPending(ctx);
    return 1;
}

duk_ret_t ArgumentCount(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting) return ThrowPending(ctx);
    duk_push_uint(ctx, static_cast<duk_uint_t>(host.settings.arguments.size()));
    return 1;
}

void DefineReadOnly(duk_context* ctx, duk_idx_t object, const char* name)
{
    // [... value] -> [...]
    object = duk_normalize_index(ctx, object);
    // duk_def_prop wants the key below the value, so the name is slipped under it. The object's
    // index was made absolute first because this push shifts relative ones.
    duk_push_string(ctx, name);
    duk_insert(ctx, -2);
    // Defined and not assigned, since a function's "length" is read-only to assignment.
    duk_def_prop(ctx, object, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_FORCE);
}

// WScript.Arguments: callable (`(i)`), with `length`, `Count()` and `Item(i)`.
void PushArguments(HostState& host)
{
    duk_context* ctx = host.ctx;
    // The same function serves as the object itself and as Item, so Arguments(0) and
    // Arguments.Item(0) agree.
    duk_push_c_function(ctx, ArgumentItem, 1);
    duk_push_uint(ctx, static_cast<duk_uint_t>(host.settings.arguments.size()));
    DefineReadOnly(ctx, -2, "length");
    duk_push_c_function(ctx, ArgumentCount, 0);
    duk_put_prop_string(ctx, -2, "Count");
    duk_push_c_function(ctx, ArgumentItem, 1);
    duk_put_prop_string(ctx, -2, "Item");
}

} // namespace

void InstallWScript(HostState& host)
{
    duk_context* ctx = host.ctx;
    duk_push_object(ctx);
    duk_push_c_function(ctx, Echo, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, "Echo");
    duk_push_c_function(ctx, Quit, 1);
    duk_put_prop_string(ctx, -2, "Quit");
    PushArguments(host);
    DefineReadOnly(ctx, -2, "Arguments");
    const std::string& path = host.settings.scriptPath;
    const std::string& name = host.settings.scriptName;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name; "dir/a.js" gives "a.js".
    PushText(ctx, name.substr(name.find_last_of('/') + 1));
    DefineReadOnly(ctx, -2, "ScriptName");
    PushText(ctx, path.empty() ? name : path);
    DefineReadOnly(ctx, -2, "ScriptFullName");
    duk_put_global_string(ctx, "WScript");
}

} // namespace lz::host
