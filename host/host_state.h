// The state behind one script engine: the objects the scripts hold, the member
// tables of their types, and the failure a native function is about to throw.
//
// The engine unwinds with longjmp, which skips C++ destructors. So every native
// function does its work in a helper that returns (its locals gone) before the
// function throws: the helper records the failure in the state and returns
// false, and the function then calls ThrowPending, which holds nothing that needs
// destroying.
#pragma once

#include "host/dispatch_call.h"
#include "host/member_table.h"
#include "platform/base/member_guard.h"
#include "platform/com/comptr.h"

#include <duktape.h>

#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace lz::host {

// Keys the scripts cannot name (the engine's hidden symbols).
// Arrays, so that duk_get_prop_literal can use the engine's cache of literal keys.
inline constexpr char kObjectKey[] = DUK_HIDDEN_SYMBOL("lzObject");     // on a target: its WrappedObject
inline constexpr char kProxyKey[] = DUK_HIDDEN_SYMBOL("lzProxy");       // on a target: the script's object
inline constexpr char kMembersKey[] = DUK_HIDDEN_SYMBOL("lzMembers");   // on a target: member functions by id
inline constexpr char kTargetKey[] = DUK_HIDDEN_SYMBOL("lzTarget");     // on a member function
inline constexpr char kMemberIdKey[] = DUK_HIDDEN_SYMBOL("lzMemberId"); // on a member function
inline constexpr char kEnumeratorKey[] = DUK_HIDDEN_SYMBOL("lzEnumerator");
// In the global stash.
inline constexpr char kHandlerKey[] = "lzProxyHandler";
inline constexpr char kDateKey[] = "lzDate";
inline constexpr char kErrorKey[] = "lzError";
inline constexpr char kClassifyKey[] = "lzClassify";

struct ScriptSettings {
    std::string scriptName;             // error reports and WScript.ScriptName
    std::string scriptPath;             // WScript.ScriptFullName
    std::vector<std::string> arguments; // WScript.Arguments
    std::ostream* output = nullptr;     // WScript.Echo
    std::ostream* errors = nullptr;     // uncaught errors
};

class HostState;

// A component object as the scripts see it: an engine Proxy over a callable
// target, whose finalizer gives the references back.
struct WrappedObject {
    ComPtr<IUnknown> identity;
    ComPtr<IDispatch> dispatch; // null for an object without IDispatch
    std::shared_ptr<MemberTable> members;
    bool membersLooked = false;
    void* target = nullptr; // the engine's target object
};

// The state of one `new Enumerator(collection)`.
struct EnumeratorState {
    ComPtr<IEnumVARIANT> items;
    Variant current;
    bool atEnd = true;
};

class HostState {
public:
    explicit HostState(ScriptSettings settings);
    ~HostState();
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    static HostState& From(duk_context* ctx);

    // Records the failure that ThrowPending will raise; returns false.
    bool Fail(HRESULT code, std::u16string description = {});
    bool Fail(CallFailure failure);

    // Runs a helper's work, turning C++ exceptions into a recorded failure.
    template <class Work>
    bool Guard(Work&& work) noexcept
    {
        bool succeeded = false;
        const HRESULT hr = lz::GuardHresult([&] {
            succeeded = work();
            return S_OK;
        });
        return FAILED(hr) ? Fail(hr) : succeeded;
    }

    // Releases every object and enumerator the scripts still hold.
    void ReleaseAll();

    duk_context* ctx = nullptr;
    ScriptSettings settings;
    std::unordered_map<IUnknown*, std::unique_ptr<WrappedObject>> objects; // by identity
    std::unordered_map<EnumeratorState*, std::unique_ptr<EnumeratorState>> enumerators;
    MemberTables memberTables;
    CallFailure pending;
    bool quitting = false;
    int quitCode = 0;
    bool comInitialized = false;
};

// Throws the recorded failure as an Error with `number` and `description`, or,
// once WScript.Quit was called, the error that unwinds the script. Never returns.
duk_ret_t ThrowPending(duk_context* ctx);

} // namespace lz::host
