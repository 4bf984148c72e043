// Pens and lines on a dialog's paint context. Every line is recorded on the
// dialog, in client pixels, for the backend to draw.
#include "platform/ui/gdi.h"

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/ui/dialog_state.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

struct Pen {
    int width = 1;
    COLORREF color = 0;
};

// Guards both Pens() and Contexts(). The helpers below do not lock; the entry points take the
// mutex before calling them, and since it is not recursive, a helper that locked it again would
// deadlock.
std::mutex objectsMutex;

// Owns the created pens. The key is the address of the Pen itself, which serves as the handle.
std::map<HGDIOBJ, std::unique_ptr<Pen>>& Pens()
{
    static std::map<HGDIOBJ, std::unique_ptr<Pen>> pens;
    return pens;
}

// Addresses of the contexts now handed out. The dialogs own the objects, so an entry has to be
// erased before its context is destroyed.
std::set<lz::ui::DeviceContext*>& Contexts()
{
    static std::set<lz::ui::DeviceContext*> contexts;
    return contexts;
}

// The pen a context starts with: black, one pixel, never deleted.
const Pen kBlackPen{};
// The handle is the constant's address. It is never put in Pens(), which is why lookups test for
// it separately.
HGDIOBJ BlackPenHandle() { return reinterpret_cast<HGDIOBJ>(const_cast<Pen*>(&kBlackPen)); }

bool IsPen(HGDIOBJ object)
{
    return object == BlackPenHandle() || Pens().contains(object);
}

// Call only after IsPen has accepted the handle; at() throws for an unknown one.
const Pen& PenOf(HGDIOBJ object)
{
    return object == BlackPenHandle() ? kBlackPen : *Pens().at(object);
}

// The context when a dialog painting now handed it out.
lz::ui::DeviceContext* LiveContext(HDC context)
{
    // The pointer is only compared with the known addresses until it is found there, so a stale
    // handle gives an error instead of a read of freed memory.
    auto* candidate = reinterpret_cast<lz::ui::DeviceContext*>(context);
    if (!Contexts().contains(candidate)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return candidate;
}

} // namespace

namespace lz::ui {

void ReleasePaintContext(DialogSession::State& dialog)
{
    std::lock_guard lock(objectsMutex);
    if (!dialog.context) return;
    Contexts().erase(dialog.context.get());
    dialog.context.reset();
}

} // namespace lz::ui

extern "C" {

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    lz::ui::DialogSession::State* dialog = lz::ui::FindDialog(window);
    if (!dialog || !paint) return nullptr;
    if (!dialog->painting) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(objectsMutex);
    // A second BeginPaint during the same paint replaces the context, and the handle from the
    // first one stops being valid.
    if (dialog->context) Contexts().erase(dialog->context.get());
    dialog->context = std::make_unique<lz::ui::DeviceContext>();
    dialog->context->dialog = dialog;
    dialog->context->pen = BlackPenHandle();
    Contexts().insert(dialog->context.get());
    // Dialog units to pixels: four horizontal units make one baseX, eight vertical ones one baseY.
    // With base units 7 and 16, a place of 50 by 100 gives 87.5, rounded to 88, by 200 pixels.
    const auto width = static_cast<LONG>(std::lround(dialog->dialog.place.width * dialog->baseX / 4.0));
    const auto height = static_cast<LONG>(std::lround(dialog->dialog.place.height * dialog->baseY / 8.0));
    *paint = {reinterpret_cast<HDC>(dialog->context.get()), FALSE, {0, 0, width, height}};
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    lz::ui::DialogSession::State* dialog = lz::ui::FindDialog(window);
    if (!dialog || !paint) return FALSE;
    std::lock_guard lock(objectsMutex);
    // The handle must be this dialog's current context; one that belongs to another dialog is
    // refused.
    if (!dialog->context || reinterpret_cast<HDC>(dialog->context.get()) != paint->hdc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Contexts().erase(dialog->context.get());
    dialog->context.reset();
    return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style != PS_SOLID) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return lz::GuardLastError<HPEN>(nullptr, [&]() -> HPEN {
        // Widths below 1 become 1, and the unused top byte of the colour is cleared.
        auto pen = std::make_unique<Pen>(Pen{width < 1 ? 1 : width, color & 0x00FFFFFF});
        // Read before the move below empties the pointer; the Pen's address stays the same when
        // its ownership passes to the map.
        const auto handle = reinterpret_cast<HGDIOBJ>(pen.get());
        std::lock_guard lock(objectsMutex);
        Pens().emplace(handle, std::move(pen));
        return handle;
    });
}

HGDIOBJ SelectObject(HDC context, HGDIOBJ object)
{
    std::lock_guard lock(objectsMutex);
    lz::ui::DeviceContext* live = LiveContext(context);
    if (!live) return nullptr;
    if (!IsPen(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The context keeps the handle and not a copy of the pen, so LineTo has to look it up again
    // for each line.
    const HGDIOBJ previous = live->pen;
    live->pen = object;
    return previous;
}

BOOL MoveToEx(HDC context, int x, int y, LPPOINT previous)
{
    std::lock_guard lock(objectsMutex);
    lz::ui::DeviceContext* live = LiveContext(context);
    if (!live) return FALSE;
    if (previous) *previous = {live->x, live->y};
    live->x = x;
    live->y = y;
    return TRUE;
}

BOOL LineTo(HDC context, int x, int y)
{
    std::lock_guard lock(objectsMutex);
    lz::ui::DeviceContext* live = LiveContext(context);
    if (!live) return FALSE;
    // A pen deleted while selected draws as the default pen.
    const Pen pen = IsPen(live->pen) ? PenOf(live->pen) : kBlackPen;
    // Colour and width are copied into the record, so deleting the pen afterwards does not change
    // lines already drawn.
    live->dialog->painted.push_back({live->x, live->y, x, y, pen.color, pen.width});
    live->x = x;
    live->y = y;
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard lock(objectsMutex);
    if (object == BlackPenHandle()) return TRUE; // stock objects stay
    if (Pens().erase(object) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
