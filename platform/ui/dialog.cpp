// Dialogs from module templates, and the window queries of their procedures.
#include "platform/ui/dialog.h"
#include "platform/ui/requesting_site.h"

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog_state.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

using lz::ui::DialogSession;

// An empty result has two sources: a failed lookup keeps the last error that FindResourceW left,
// while bytes that do not parse set ERROR_INVALID_DATA.
std::optional<lz::ui::DialogTemplate> LoadTemplate(HINSTANCE module, LPCWSTR name)
{
    const HRSRC resource = FindResourceW(module, name, RT_DIALOG);
    if (!resource) return std::nullopt;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    const DWORD size = SizeofResource(module, resource);
    auto dialog = lz::ui::ParseDialogTemplate({data, size});
    if (!dialog) SetLastError(ERROR_INVALID_DATA);
    return dialog;
}

// Writes index only on success. A control's handle passed as the dialog is refused by FindDialog,
// and when several controls share an id the first in template order is taken.
DialogSession::State* DialogOfControl(HWND dialog, int id, std::size_t& index)
{
    DialogSession::State* state = lz::ui::FindDialog(dialog);
    if (!state) return nullptr;
    const auto found = state->IndexOfId(id);
    if (!found) {
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    }
    index = *found;
    return state;
}

// The window's rectangle in its dialog's client pixels.
std::optional<RECT> ClientPlace(HWND window)
{
    const auto known = lz::ui::FindWindowOfHandle(window);
    if (!known) return std::nullopt;
    const DialogSession::State& state = *known->dialog;
    // Position and size are rounded separately, as DialogSession::ControlRect does, so both agree
    // on every edge. With baseX 7, x 3 and width 3 each give 5.25, so 5, and the right edge is 10,
    // not the 11 that scaling 6 units would give.
    const auto scale = [&](int units, int base, int divisor) {
        return static_cast<LONG>(std::lround(static_cast<double>(units) * base / divisor));
    };
    const auto& place = known->control ? state.dialog.controls[*known->control].place : state.dialog.place;
    // A dialog's client area starts at its own origin, so the x and y of its template play no part
    // here.
    const LONG left = known->control ? scale(place.x, state.baseX, 4) : 0;
    const LONG top = known->control ? scale(place.y, state.baseY, 8) : 0;
    return RECT{left, top, left + scale(place.width, state.baseX, 4), top + scale(place.height, state.baseY, 8)};
}

} // namespace

extern "C" {

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR templateName, HWND owner, DLGPROC procedure, LPARAM param)
{
    return lz::GuardLastError<INT_PTR>(-1, [&]() -> INT_PTR {
        if (!templateName || !procedure) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        auto dialog = LoadTemplate(module, templateName);
        if (!dialog) return -1;
        dialog->caption = lz::ui::CaptionNamingSite(dialog->caption);
        // A template named by number, such as 101, passes that number on; one named by text passes
        // 0.
        const int templateId = IS_INTRESOURCE(templateName) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(templateName)) : 0;
        // The session has to outlive RunDialog, because its destructor takes the dialog's handles
        // out of the window table.
        const auto session = lz::ui::MakeDialogSession(std::move(*dialog), templateId, owner, procedure, param);
        return lz::ui::ActiveBackend().RunDialog(*session);
    });
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    DialogSession::State* state = lz::ui::FindDialog(dialog);
    if (!state) return FALSE;
    // The first call decides the result; a later one still returns TRUE but changes nothing.
    if (!state->ended) {
        state->ended = true;
        state->result = result;
    }
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    std::size_t index = 0;
    DialogSession::State* state = DialogOfControl(dialog, id, index);
    return state ? state->ControlHandle(index) : nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    std::size_t index = 0;
    DialogSession::State* state = DialogOfControl(dialog, id, index);
    if (!state) return FALSE;
    if (!lz::GuardLastError(false, [&] {
            state->texts[index] = text ? text : u"";
            return true;
        }))
        return FALSE;
    // Called after the text is stored, so a listener that reads the control by index sees the new
    // value.
    if (state->textChanged) state->textChanged(index);
    return TRUE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size)
{
    std::size_t index = 0;
    DialogSession::State* state = DialogOfControl(dialog, id, index);
    // The buffer is terminated whenever it has room, even on failure. ERROR_INVALID_PARAMETER is
    // set only when the control was found, so the lookup's own error is not overwritten.
    if (!state || !text || size <= 0) {
        if (text && size > 0) text[0] = 0;
        if (state) SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string& value = state->texts[index];
    // One unit is kept for the terminator: with size 5, a text of 8 units yields 4 units, a zero
    // at text[4] and the return value 4.
    const std::size_t count = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(value.begin(), count, text);
    text[count] = 0;
    return static_cast<UINT>(count);
}

BOOL GetClientRect(HWND window, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto place = ClientPlace(window);
    if (!place) return FALSE;
    *rect = {0, 0, place->right - place->left, place->bottom - place->top};
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect)
{
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto place = ClientPlace(window);
    if (!place) return FALSE;
    const auto known = lz::ui::FindWindowOfHandle(window);
    // The origin is that of the dialog's client area, for controls too: origin 300 and a control
    // at 14 give a left edge of 314.
    const LONG dx = known->dialog->originX;
    const LONG dy = known->dialog->originY;
    *rect = {place->left + dx, place->top + dy, place->right + dx, place->bottom + dy};
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point)
{
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto place = ClientPlace(window);
    if (!place) return FALSE;
    const auto known = lz::ui::FindWindowOfHandle(window);
    // Takes off the dialog's origin and the control's offset. With origin 300 and offset 14,
    // screen x 320 becomes 6; points left of or above the window come out negative.
    point->x -= known->dialog->originX + place->left;
    point->y -= known->dialog->originY + place->top;
    return TRUE;
}

} // extern "C"
