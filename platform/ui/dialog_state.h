// The platform's side of a running dialog: what its handles point at, and the
// table through which a handle from a caller is checked before it is used.
#pragma once

#include "platform/ui/dialog_session.h"
#include "platform/ui/gdi.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lz::ui {

struct DeviceContext {
    DialogSession::State* dialog = nullptr;
    HGDIOBJ pen = nullptr;
    int x = 0;
    int y = 0;
};

struct DialogSession::State {
    DialogTemplate dialog;
    int templateId = 0;
    HWND owner = nullptr;
    DLGPROC procedure = nullptr;
    LPARAM param = 0;
    // Control handles point at these; the vector is never resized.
    std::vector<std::u16string> texts;
    int baseX = 8;
    int baseY = 16;
    int originX = 0;
    int originY = 0;
    bool ended = false;
    INT_PTR result = 0;
    std::vector<PaintedLine> lastLines;
    std::function<void(std::size_t)> textChanged;
    // Only during WM_PAINT.
    bool painting = false;
    std::unique_ptr<DeviceContext> context;
    std::vector<PaintedLine> painted;

    HWND Handle() { return reinterpret_cast<HWND>(this); }
    HWND ControlHandle(std::size_t index) { return reinterpret_cast<HWND>(&texts[index]); }
    std::optional<std::size_t> IndexOfId(int id) const;
    INT_PTR Send(UINT message, WPARAM wParam, LPARAM lParam);
};

// A window handle made by a running dialog: the dialog itself (control empty) or
// one of its controls.
struct KnownWindow {
    DialogSession::State* dialog = nullptr;
    std::optional<std::size_t> control;
};

void RegisterDialog(DialogSession::State& dialog);
void UnregisterDialog(DialogSession::State& dialog);
std::optional<KnownWindow> FindWindowOfHandle(HWND window);
// The dialog whose handle this is; null (last error ERROR_INVALID_WINDOW_HANDLE) else.
DialogSession::State* FindDialog(HWND window);

// Drops a paint context that the procedure did not end.
void ReleasePaintContext(DialogSession::State& dialog);

// Makes the session of a parsed template; it is registered until destroyed.
std::unique_ptr<DialogSession> MakeDialogSession(DialogTemplate dialog, int templateId, HWND owner, DLGPROC procedure,
                                                 LPARAM param);

} // namespace lz::ui
