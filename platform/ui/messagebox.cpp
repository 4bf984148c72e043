// The platform's message box and window queries, answered by the active backend.
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/codepage/codepage.h"
#include "platform/ui/backend.h"

#include <new>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

// Keeps null apart from empty: a null text gives nullopt, which MessageBoxA hands on as a null
// pointer so that MessageBoxW applies its own defaults, while "" stays an empty string.
std::optional<std::u16string> WidenAnsi(LPCSTR text)
{
    if (!text) return std::nullopt;
    return lz::AnsiToUtf16(text);
}

} // namespace

extern "C" {

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style)
{
    return lz::GuardLastError<int>(0, [&]() -> int {
        const auto layout = lz::ui::DecodeMessageBoxStyle(style);
        // Checked before the texts are built or a backend is asked, so a backend receives a layout
        // that has been decoded.
        if (!layout) {
            SetLastError(ERROR_INVALID_MSGBOX_STYLE);
            return 0;
        }
        // The default replaces a null caption but not an empty one; with a site set, it reads
        // "Error - " and the site.
        const std::u16string shownCaption = lz::ui::CaptionNamingSite(caption ? caption : u"Error");
        // Every backend shows (and the scripted responder records) the body naming the site.
        const std::u16string shownText = lz::ui::TextNamingSite(text ? text : u"");
        const lz::ui::MessageBoxRequest request{
            .owner = owner,
            .text = shownText,
            .caption = shownCaption,
            .style = style,
            .layout = *layout,
        };
        return lz::ui::ActiveBackend().ShowMessageBox(request);
    });
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    return lz::GuardLastError<int>(0, [&]() -> int {
        // Both wide strings are named locals because the c_str() pointers below must stay valid
        // until MessageBoxW returns.
        const auto wideText = WidenAnsi(text);
        const auto wideCaption = WidenAnsi(caption);
        return MessageBoxW(owner, wideText ? wideText->c_str() : nullptr, wideCaption ? wideCaption->c_str() : nullptr,
                           style);
    });
}

HWND GetForegroundWindow()
{
    return lz::ui::ActiveBackend().ForegroundWindow();
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    DWORD thread = 0;
    DWORD process = 0;
    // A null handle fails without asking the backend. On failure the caller's process number
    // becomes 0, so no stale value survives.
    if (!window || !lz::ui::ActiveBackend().WindowOwner(window, thread, process)) {
        if (processId) *processId = 0;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The process number is optional: a caller that wants just the thread passes null.
    if (processId) *processId = process;
    return thread;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

} // extern "C"
