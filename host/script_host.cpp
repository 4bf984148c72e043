/*
 * Runs scripts in a Duktape engine and lets them create component objects by ProgID. The
 * constructor installs the bindings into one HostState, which the native functions find again
 * through the context and in which they leave a pending error or a quit request. Run compiles the
 * source, calls it, and then decides between a quit, an uncaught error and a normal end. An
 * uncaught error is read off the engine's stack into plain data first and only then printed as one
 * line.
 */
#include "host/script_host.h"

#include "host/enumerator_binding.h"
#include "host/error_text.h"
#include "host/object_binding.h"
#include "host/engine_text.h"
#include "host/script_value.h"
#include "host/wscript_binding.h"
#include "platform/base/error_names.h"
#include "platform/base/bstr.h"
#include "platform/base/guid.h"
#include "platform/com/activation.h"
#include "platform/registry/registry.h"

#include <ostream>

#include <dlfcn.h>

namespace lz::host {

namespace {

// The module a class is registered to, or empty.
std::u16string RegisteredModule(REFCLSID clsid)
{
    const std::u16string key = u"CLSID\\" + lz::GuidToString(clsid) + u"\\InprocServer32";
    RegistryKeyPtr opened;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return {};
    char16_t path[4096] = {};
    // One character is held back, so the zero-filled buffer stays terminated even when the stored
    // text has no terminator of its own.
    DWORD size = sizeof path - sizeof(char16_t);
    DWORD type = 0;
    // The null value name reads the key's default value. A path that does not fit the buffer makes
    // the query fail and counts as no module.
    if (RegQueryValueExW(opened.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return path;
}

// What a page's author needs when a registered class's module does not load: which
// class, which file, the loader's reason, and how to mend it.
std::u16string MissingModuleText(const std::u16string& progId, REFCLSID clsid)
{
    // dlerror hands out the latest loader failure once and then forgets it. Null means none is
    // pending, and the text then gives no reason.
    const char* reason = dlerror();
    const std::u16string module = RegisteredModule(clsid);
    std::u16string text = u"Module for class not found: " + progId + u" is registered to ";
    text += module.empty() ? u"no module" : module;
    if (reason) text += u" (" + lz::Utf8ToUtf16(reason) + u")";
    text += u"; register the installed modules again with lzregsvr PREFIX/lib";
    return text;
}

// Expects the ProgID in stack slot 0 and leaves the new object on top of the stack. On false the
// error waits in the host for ThrowPending.
bool CreateObject(HostState& host)
{
    duk_context* ctx = host.ctx;
    // Duktape keeps symbols as a kind of string, so duk_is_string alone would let them through.
    if (!duk_is_string(ctx, 0) || duk_is_symbol(ctx, 0)) return host.Fail(DISP_E_TYPEMISMATCH);
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, 0, &length);
    const std::u16string progId = EngineToUtf16({text, length});
    // The flag is set only after success, so a failed start is tried again by the next creation,
    // and later creations do not initialize twice.
    if (!host.comInitialized) {
        if (const HRESULT hr = CoInitialize(nullptr); FAILED(hr)) return host.Fail(hr);
        host.comInitialized = true;
    }
    CLSID clsid{};
    if (const HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid); FAILED(hr)) return host.Fail(hr);
    ComPtr<IDispatch> object;
    // Asking for IDispatch here makes a class without it fail at creation, not at the first member
    // call. Only CO_E_DLLNOTFOUND gets the long text, because only there is the registered module
    // the cause.
    if (const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                            object.outVoid());
        FAILED(hr))
        return hr == CO_E_DLLNOTFOUND ? host.Fail(hr, MissingModuleText(progId, clsid)) : host.Fail(hr);
    return PushObject(host, object.get());
}

// Throws only after Guard has returned, when the C++ objects of CreateObject are gone: a Duktape
// throw can be a longjmp, which would skip their destructors. Once the script has quit, the first
// test throws without creating anything.
duk_ret_t ActiveXObject(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return CreateObject(host); })) return ThrowPending(ctx);
    return 1;
}

// An uncaught error as the report shows it.
struct Uncaught {
    // Stays when the error has neither a number nor a name that is text.
    HRESULT code = E_FAIL;
    std::string description;
    long line = 0;
};

// Used for errors without a number of their own. Any other name, such as RangeError, gives E_FAIL.
HRESULT CodeOfLanguageError(std::string_view name)
{
    if (name == "SyntaxError") return kSyntaxError;
    if (name == "ReferenceError") return kUndefinedIdentifier;
    if (name == "TypeError") return kObjectExpected;
    return E_FAIL;
}

// [error] -> [error number description line name]; getters of the thrown value
// may throw, hence a safe call.
duk_ret_t ReadUncaught(duk_context* ctx, void*)
{
    if (duk_is_object(ctx, 0)) {
        duk_get_prop_string(ctx, 0, "number");
        duk_get_prop_string(ctx, 0, "description");
        // The engine's own errors carry their text in "message", so that is the fallback when
        // "description" is not text.
        if (!duk_is_string(ctx, -1)) {
            duk_pop(ctx);
            duk_get_prop_string(ctx, 0, "message");
        }
        duk_get_prop_string(ctx, 0, "lineNumber");
        duk_get_prop_string(ctx, 0, "name");
    } else {
        // A thrown value that is no object is its own description: throw "x" yields "x",
        // undefined, "x", undefined, undefined.
        duk_push_undefined(ctx);
        duk_dup(ctx, 0);
        duk_push_undefined(ctx);
        duk_push_undefined(ctx);
    }
    duk_to_string(ctx, 2);
    return 5;
}

// Takes the thrown value off the stack. duk_safe_call fills up to five results after a failure as
// well, so both ways out pop five.
Uncaught ReadError(duk_context* ctx)
{
    Uncaught uncaught;
    if (duk_safe_call(ctx, ReadUncaught, nullptr, 1, 5) != DUK_EXEC_SUCCESS) {
        uncaught.description = "an error whose description cannot be read";
        duk_pop_n(ctx, 5);
        return uncaught;
    }
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -3, &length);
    uncaught.description = EngineToUtf8({text ? text : "", length});
    uncaught.line = duk_is_number(ctx, -2) ? static_cast<long>(duk_get_number(ctx, -2)) : 0;
    // A number on the error wins over its name. It is read as 32 bits, so -2147467259 becomes
    // 0x80004005.
    if (duk_is_number(ctx, -4))
        uncaught.code = static_cast<HRESULT>(duk_to_int32(ctx, -4));
    else if (const char* name = duk_get_string(ctx, -1))
        uncaught.code = CodeOfLanguageError(name);
    duk_pop_n(ctx, 5);
    return uncaught;
}

void Report(HostState& host, const Uncaught& uncaught)
{
    if (!host.settings.errors) return;
    *host.settings.errors << host.settings.scriptName << '(' << uncaught.line << "): error "
                          << lz::ErrorNameAndNumber(static_cast<DWORD>(uncaught.code))
                          << ": " << uncaught.description << std::endl;
}

} // namespace

ScriptHost::ScriptHost(ScriptSettings settings) : state_(std::make_unique<HostState>(std::move(settings)))
{
    HostState& host = *state_;
    InstallObjectBinding(host);
    InstallValueConversion(host);
    InstallEnumerator(host);
    InstallWScript(host);
    // With DUK_VARARGS a call without arguments leaves slot 0 absent, which CreateObject answers
    // with DISP_E_TYPEMISMATCH.
    duk_push_c_function(host.ctx, ActiveXObject, DUK_VARARGS);
    duk_put_global_string(host.ctx, "ActiveXObject");
}

ScriptHost::~ScriptHost() = default;

bool ScriptHost::AddObject(std::string_view name, IUnknown* object)
{
    HostState& host = *state_;
    // A string_view need not end in a zero, but duk_put_global_string needs a terminated name.
    const std::string key(name);
    if (!PushObject(host, object)) {
        // No script call is under way that could throw this error, so it is dropped here and must
        // not surface in a later one.
        host.pending = {};
        return false;
    }
    duk_put_global_string(host.ctx, key.c_str());
    return true;
}

int ScriptHost::Run(std::string_view source)
{
    HostState& host = *state_;
    duk_context* ctx = host.ctx;
    duk_push_lstring(ctx, host.settings.scriptName.data(), host.settings.scriptName.size());
    // Compiling and calling each leave exactly one value, a result or an error, so each branch
    // below has one value to remove.
    bool failed = duk_pcompile_lstring_filename(ctx, 0, source.data(), source.size()) != 0;
    if (!failed) failed = duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS;
    int exitCode = 0;
    // Tested before the failure, because Quit leaves the script by throwing. A script that catches
    // that throw and ends normally still returns its quit code.
    if (host.quitting) {
        exitCode = host.quitCode;
        duk_pop(ctx);
    } else if (failed) {
        Report(host, ReadError(ctx));
        exitCode = 1;
    } else {
        duk_pop(ctx);
    }
    if (host.settings.output) host.settings.output->flush();
    return exitCode;
}

void ScriptHost::CollectGarbage()
{
    // Twice: the first pass runs finalizers, the second frees what they left.
    duk_gc(state_->ctx, 0);
    duk_gc(state_->ctx, 0);
}

} // namespace lz::host
