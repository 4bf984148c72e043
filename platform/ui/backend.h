// A user-interface backend draws what the platform's user-interface calls ask
// for. One is chosen per process (LZ_UI, else what the session offers) and every
// call goes through it.
#pragma once

#include "platform/com/types.h"
#include "platform/ui/messagebox_style.h"
#include "platform/ui/window.h"

#include <functional>
#include <string>
#include <string_view>

namespace lz::ui {

// A box the caller may show: the style has passed DecodeMessageBoxStyle and the
// caption has its default.
struct MessageBoxRequest {
    HWND owner = nullptr;
    std::u16string_view text;
    std::u16string_view caption;
    UINT style = 0;
    MessageBoxLayout layout;
};

class Backend {
public:
    virtual ~Backend() = default;
    // "gtk", "terminal", "none", "scripted".
    virtual std::string_view Name() const = 0;
    // The answer, or 0 with the last error set when nothing could be shown.
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
    // Backends without windows have no foreground window and own none.
    virtual HWND ForegroundWindow() { return nullptr; }
    virtual bool WindowOwner(HWND window, DWORD& threadId, DWORD& processId) { return false; }
};

// What the choice of a backend looks at; tests replace each look.
struct SelectionProbes {
    // The value of an environment variable, empty when unset.
    std::function<std::string(const char* name)> environment;
    // The GTK backend when its plug-in loads and a display answers, else null.
    std::function<Backend*()> loadGtk;
    // Whether the process has a controlling terminal.
    std::function<bool()> hasTerminal;
};

// LZ_UI=gtk|terminal|none|scripted chooses; without it (or when the GTK backend
// asked for cannot load): gtk when DISPLAY or WAYLAND_DISPLAY is set and the
// plug-in loads, else terminal with a controlling terminal, else none.
LZAPI Backend& ChooseBackend(const SelectionProbes& probes);
// The choice made afresh from this process's environment.
LZAPI Backend& SelectBackend();
// The process's backend, chosen at the first call.
LZAPI Backend& ActiveBackend();
// Replaces the process's backend (the scripted responder of in-process tests).
LZAPI void SetActiveBackend(Backend& backend);

LZAPI Backend& NoneBackend();
LZAPI Backend& TerminalBackend();
LZAPI Backend& ScriptedBackend();

} // namespace lz::ui
