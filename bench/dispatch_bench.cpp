// The cost of one late-bound call on a module object (the control's LangCode):
// from C++ by name (GetIDsOfNames and Invoke) and by a known dispatch identifier
// (Invoke alone), and from a script through the script host's binding, in a loop
// of calls inside the engine, beside the loop's own cost.
#include "host/script_host.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/process/module.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

constexpr int kCallsPerRun = 1000;

// A throwaway profile with the module registered, and one control created in it.
class ModuleFixture {
public:
    ModuleFixture()
    {
        char pattern[] = "/tmp/lz-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        profile_ = pattern;
        setenv("XDG_DATA_HOME", (profile_ + "/user").c_str(), 1);
        setenv("LUMENAZEM_MACHINE_DIR", (profile_ + "/machine").c_str(), 1);
        module_.reset(LoadLibraryA(LZ_MODULE_PATH));
        if (!module_) {
            failure_ = "the module cannot be loaded";
            return;
        }
        const auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_.get(), "DllRegisterServer"));
        if (!registerServer || FAILED(registerServer())) {
            failure_ = "the module cannot be registered";
            return;
        }
        (void)CoInitialize(nullptr);
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(u"LumenaZem.OrvakZem", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control_.outVoid())))
            failure_ = "the control cannot be created";
    }
    ~ModuleFixture()
    {
        control_.reset();
        module_.reset();
        std::error_code ignored;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    }

    IDispatch* control() const { return control_.get(); }
    const std::string& failure() const { return failure_; }

private:
    std::string profile_;
    lz::ModulePtr module_;
    lz::ComPtr<IDispatch> control_;
    std::string failure_;
};

ModuleFixture& Fixture()
{
    static ModuleFixture fixture;
    return fixture;
}

bool Ready(benchmark::State& state)
{
    if (Fixture().control()) return true;
    state.SkipWithError(Fixture().failure().c_str());
    return false;
}

HRESULT GetLangCode(IDispatch* control, DISPID id)
{
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                       nullptr, nullptr);
    VariantClear(&result);
    return hr;
}

void CallByName(benchmark::State& state)
{
    if (!Ready(state)) return;
    IDispatch* control = Fixture().control();
    std::u16string name = u"LangCode";
    for (auto _ : state) {
        LPOLESTR names[] = {name.data()};
        DISPID id = DISPID_UNKNOWN;
        if (FAILED(control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) ||
            FAILED(GetLangCode(control, id)))
            return state.SkipWithError("the call failed");
    }
}
BENCHMARK(CallByName);

void CallById(benchmark::State& state)
{
    if (!Ready(state)) return;
    IDispatch* control = Fixture().control();
    std::u16string name = u"LangCode";
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return state.SkipWithError("LangCode is unknown");
    for (auto _ : state) {
        if (FAILED(GetLangCode(control, id))) return state.SkipWithError("the call failed");
    }
}
BENCHMARK(CallById);

// The put by a known identifier, to set the script's put beside it.
void PutById(benchmark::State& state)
{
    if (!Ready(state)) return;
    IDispatch* control = Fixture().control();
    std::u16string name = u"LangCode";
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return state.SkipWithError("LangCode is unknown");
    for (auto _ : state) {
        lz::Variant value = lz::Variant::Text(u"EN");
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{value.get(), &named, 1, 1};
        if (FAILED(control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                                   nullptr)))
            return state.SkipWithError("the call failed");
    }
}
BENCHMARK(PutById);

// Runs `body` kCallsPerRun times per iteration inside the engine; the counter
// "per_call" is the time of one pass through the body.
void ScriptLoop(benchmark::State& state, const char* body)
{
    if (!Ready(state)) return;
    std::ostringstream sink;
    lz::host::ScriptSettings settings;
    settings.scriptName = "bench.js";
    settings.output = settings.errors = &sink;
    lz::host::ScriptHost host(std::move(settings));
    if (!host.AddObject("control", Fixture().control())) return state.SkipWithError("the control cannot be bound");
    const std::string loop = "function loop(n) { for (var i = 0; i < n; ++i) { " + std::string(body) + " } }";
    const std::string run = "loop(" + std::to_string(kCallsPerRun) + ");";
    if (host.Run(loop) != 0 || host.Run(run) != 0) return state.SkipWithError(sink.str().c_str());
    for (auto _ : state) {
        if (host.Run(run) != 0) return state.SkipWithError(sink.str().c_str());
    }
    state.counters["per_call"] =
        benchmark::Counter(kCallsPerRun, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ScriptGet(benchmark::State& state) { ScriptLoop(state, "control.LangCode;"); }
BENCHMARK(ScriptGet);

void ScriptPut(benchmark::State& state) { ScriptLoop(state, "control.LangCode = 'EN';"); }
BENCHMARK(ScriptPut);

// The loop and the lookup of the global alone, without a call.
void ScriptLoopAlone(benchmark::State& state) { ScriptLoop(state, "control;"); }
BENCHMARK(ScriptLoopAlone);

} // namespace

BENCHMARK_MAIN();
