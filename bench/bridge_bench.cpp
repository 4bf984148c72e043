// One property read (the control's LangCode) over the bridge's pipe: a program
// speaking the browsers' framing to a running lzbridge, one request and its answer
// a round; beside the same read by a script through the script host, as lzscript
// runs it. bench/bridge_bench.py adds the read from a page in Chromium and runs
// them all in one run.
#include "host/bridge/framing.h"
#include "host/bridge/site_consent.h"
#include "host/script_host.h"
#include "platform/base/file_descriptor.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/process/module.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kReadsPerRun = 1000;
constexpr const char* kSite = "http://127.0.0.1";

// A throwaway profile with the module registered, the site allowed, one control for
// the script and one lzbridge serving the site.
class BridgeFixture {
public:
    BridgeFixture()
    {
        char pattern[] = "/tmp/lz-bridge-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        profile_ = pattern;
        setenv("XDG_DATA_HOME", (profile_ + "/user").c_str(), 1);
        setenv("LUMENAZEM_MACHINE_DIR", (profile_ + "/machine").c_str(), 1);
        setenv("LZ_UI", "none", 1);
        module_ = LoadLibraryA(LZ_MODULE_PATH);
        const auto registerServer =
            module_ ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer")) : nullptr;
        if (!registerServer || FAILED(registerServer())) {
            failure_ = "the module cannot be registered";
            return;
        }
        (void)CoInitialize(nullptr);
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(u"LumenaZem.OrvakZem", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control_.outVoid()))) {
            failure_ = "the control cannot be created";
            return;
        }
        long error = 0;
        if (!lz::bridge::AllowSite(kSite, error)) {
            failure_ = "the site cannot be allowed";
            return;
        }
        StartBridge();
    }
    ~BridgeFixture()
    {
        toBridge_.reset();
        fromBridge_.reset();
        if (bridge_ > 0) {
            kill(bridge_, SIGTERM);
            waitpid(bridge_, nullptr, 0);
        }
        control_.reset();
        if (module_) FreeLibrary(module_);
        std::error_code ignored;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    }

    IDispatch* control() const { return control_.get(); }
    const std::string& failure() const { return failure_; }

    // One request to the bridge and its answer; nothing when the pipe failed.
    std::optional<nlohmann::json> Ask(const nlohmann::json& request)
    {
        std::string answer;
        if (!lz::bridge::WriteMessage(toBridge_.get(), request.dump()) ||
            lz::bridge::ReadMessage(fromBridge_.get(), answer) != lz::bridge::ReadResult::Message)
            return std::nullopt;
        return nlohmann::json::parse(answer, nullptr, false);
    }

private:
    void StartBridge()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            failure_ = "no pipes";
            return;
        }
        bridge_ = fork();
        if (bridge_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int end : {in[0], in[1], out[0], out[1]}) close(end);
            execl(LZ_BRIDGE_PATH, LZ_BRIDGE_PATH, "serve", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toBridge_.reset(in[1]);
        fromBridge_.reset(out[0]);
        if (bridge_ < 0) failure_ = "lzbridge cannot be started";
    }

    std::string profile_;
    HMODULE module_ = nullptr;
    lz::ComPtr<IDispatch> control_;
    pid_t bridge_ = -1;
    lz::FileDescriptor toBridge_, fromBridge_;
    std::string failure_;
};

BridgeFixture& Fixture()
{
    static BridgeFixture fixture;
    return fixture;
}

// The read a page makes for `await control.LangCode`: a request, lzbridge's
// dispatch, the answer, both ways through the pipes.
void HostRoundTrip(benchmark::State& state)
{
    BridgeFixture& fixture = Fixture();
    if (!fixture.failure().empty()) return state.SkipWithError(fixture.failure().c_str());
    const auto created = fixture.Ask({{"id", 1}, {"origin", kSite}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
    if (!created || !created->contains("result")) return state.SkipWithError("lzbridge created no control");
    const nlohmann::json read = {{"id", 2},     {"origin", kSite},
                                 {"op", "run"}, {"handle", (*created)["result"]["$handle"]},
                                 {"steps", nlohmann::json::array({nlohmann::json::object({{"get", "LangCode"}})})}};
    for (auto _ : state) {
        const auto answer = fixture.Ask(read);
        if (!answer || !answer->contains("result")) return state.SkipWithError("the read failed");
    }
}
BENCHMARK(HostRoundTrip)->Unit(benchmark::kMicrosecond);

// The same read from a script, kReadsPerRun a run; "per_read" is one read.
void ScriptRead(benchmark::State& state)
{
    BridgeFixture& fixture = Fixture();
    if (!fixture.control()) return state.SkipWithError(fixture.failure().c_str());
    std::ostringstream sink;
    lz::host::ScriptSettings settings;
    settings.scriptName = "bench.js";
    settings.output = settings.errors = &sink;
    lz::host::ScriptHost host(std::move(settings));
    if (!host.AddObject("control", fixture.control())) return state.SkipWithError("the control cannot be bound");
    const std::string run = "for (var i = 0; i < " + std::to_string(kReadsPerRun) + "; ++i) control.LangCode;";
    for (auto _ : state) {
        if (host.Run(run) != 0) return state.SkipWithError(sink.str().c_str());
    }
    state.counters["per_read"] =
        benchmark::Counter(kReadsPerRun, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ScriptRead)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
