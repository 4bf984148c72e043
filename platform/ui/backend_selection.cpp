/*
 * Picks the user interface backend on first need and hands it out by reference. A recognised LZ_UI
 * value decides; otherwise a display leads to gtk, a controlling terminal to the terminal backend,
 * and failing both, the none backend is used. The choice sits in one atomic pointer, which
 * SetActiveBackend can replace before or after the automatic selection.
 */
#include "platform/ui/backend.h"

#include "platform/ui/gtk_plugin.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace lz::ui {

namespace {

bool HasControllingTerminal()
{
    // Opening /dev/tty depends on the controlling terminal, so redirected standard streams do not
    // change the answer.
    return static_cast<bool>(FileDescriptor(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)));
}

Backend& Automatic(const SelectionProbes& probes, bool tryGtk)
{
    // Either variable is enough; a failed load falls through to the terminal test.
    if (tryGtk && (!probes.environment("DISPLAY").empty() || !probes.environment("WAYLAND_DISPLAY").empty()))
        if (Backend* gtk = probes.loadGtk()) return *gtk;
    if (probes.hasTerminal()) return TerminalBackend();
    return NoneBackend();
}

std::atomic<Backend*> active{nullptr};

} // namespace

Backend& ChooseBackend(const SelectionProbes& probes)
{
    const std::string requested = probes.environment("LZ_UI");
    if (requested.empty()) return Automatic(probes, true);
    if (requested == "none") return NoneBackend();
    if (requested == "terminal") return TerminalBackend();
    if (requested == "scripted") return ScriptedBackend();
    if (requested == "gtk") {
        if (Backend* gtk = probes.loadGtk()) return *gtk;
        std::fprintf(stderr, "lzplatform: the gtk user interface cannot be loaded here\n");
        // False keeps the load that just failed from being tried again.
        return Automatic(probes, false);
    }
    std::fprintf(stderr, "lzplatform: unknown user interface LZ_UI=%s\n", requested.c_str());
    return Automatic(probes, true);
}

Backend& SelectBackend()
{
    return ChooseBackend({
        .environment = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value ? value : "");
        },
        .loadGtk = LoadGtkPlugin,
        .hasTerminal = HasControllingTerminal,
    });
}

Backend& ActiveBackend()
{
    if (Backend* backend = active.load(std::memory_order_acquire)) return *backend;
    static std::once_flag once;
    std::call_once(once, [] {
        Backend* none = nullptr;
        // Swaps only while the pointer is still null, so a backend set during the probing is kept.
        active.compare_exchange_strong(none, &SelectBackend(), std::memory_order_acq_rel);
    });
    return *active.load(std::memory_order_acquire);
}

void SetActiveBackend(Backend& backend)
{
    active.store(&backend, std::memory_order_release);
}

} // namespace lz::ui
