/*
 * Keeps the state of running dialogs and the process-wide table that turns window handles back
 * into them. MakeDialogSession fills a State, registers its handles and wraps it in a
 * DialogSession. A backend then drives the session, whose Initialize, Paint, Command and Close
 * reach the caller's procedure through State::Send. The procedure calls back with handles, which
 * are looked up in the table under a mutex, and once the dialog is marked ended no further paint,
 * command or close message is sent.
 */
#include "platform/ui/dialog_state.h"

#include "platform/base/lasterror.h"
#include "platform/ui/messagebox.h"

#include <cmath>
#include <map>
#include <mutex>

namespace lz::ui {

namespace {

// Guards the table only, not the State objects its entries point at.
std::mutex windowsMutex;
std::map<HWND, KnownWindow>& Windows()
{
    static std::map<HWND, KnownWindow> windows;
    return windows;
}

// The platform's MulDiv rounding: halves away from zero.
int Scale(int units, int base, int divisor)
{
    // Two units at base 7 and divisor 4 give 3.5, so 4; minus two units give -4.
    return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

} // namespace

std::optional<std::size_t> DialogSession::State::IndexOfId(int id) const
{
    for (std::size_t i = 0; i < dialog.controls.size(); ++i)
        if (dialog.controls[i].id == id) return i;
    return std::nullopt;
}

INT_PTR DialogSession::State::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure(Handle(), message, wParam, lParam);
}

// Handles are the addresses of the State and of its text elements, so both must stay where they
// are from here until UnregisterDialog, which computes the same addresses again.
void RegisterDialog(DialogSession::State& dialog)
{
    std::lock_guard lock(windowsMutex);
    Windows()[dialog.Handle()] = {&dialog, std::nullopt};
    for (std::size_t i = 0; i < dialog.texts.size(); ++i) Windows()[dialog.ControlHandle(i)] = {&dialog, i};
}

void UnregisterDialog(DialogSession::State& dialog)
{
    std::lock_guard lock(windowsMutex);
    Windows().erase(dialog.Handle());
    for (std::size_t i = 0; i < dialog.texts.size(); ++i) Windows().erase(dialog.ControlHandle(i));
}

std::optional<KnownWindow> FindWindowOfHandle(HWND window)
{
    std::lock_guard lock(windowsMutex);
    const auto found = Windows().find(window);
    if (found == Windows().end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    // Returned by value, so the entry can be used after the lock is released; its dialog pointer
    // holds only as long as the session lives.
    return found->second;
}

DialogSession::State* FindDialog(HWND window)
{
    const auto known = FindWindowOfHandle(window);
    if (!known) return nullptr;
    // A control's handle is in the table too, but it does not name a dialog.
    if (known->control) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return known->dialog;
}

std::unique_ptr<DialogSession> MakeDialogSession(DialogTemplate dialog, int templateId, HWND owner, DLGPROC procedure,
                                                 LPARAM param)
{
    auto state = std::make_unique<DialogSession::State>();
    state->texts.reserve(dialog.controls.size());
    // Must come before the template is moved away, and before registration, which needs the final
    // element addresses.
    for (const auto& control : dialog.controls) state->texts.push_back(control.text);
    state->dialog = std::move(dialog);
    state->templateId = templateId;
    state->owner = owner;
    state->procedure = procedure;
    state->param = param;
    RegisterDialog(*state);
    return std::make_unique<DialogSession>(std::move(state));
}

DialogSession::DialogSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The body runs before state_ is destroyed, so the handles can still be computed and leave the
// table before their memory is freed.
DialogSession::~DialogSession()
{
    ReleasePaintContext(*state_);
    UnregisterDialog(*state_);
}

const DialogTemplate& DialogSession::Template() const { return state_->dialog; }
int DialogSession::TemplateId() const { return state_->templateId; }
HWND DialogSession::Owner() const { return state_->owner; }
HWND DialogSession::Window() const { return state_->Handle(); }

// A value of zero or less leaves that base unit as it was.
void DialogSession::SetBaseUnits(int averageWidth, int height)
{
    if (averageWidth > 0) state_->baseX = averageWidth;
    if (height > 0) state_->baseY = height;
}

int DialogSession::PixelsX(int dialogUnits) const { return Scale(dialogUnits, state_->baseX, 4); }
int DialogSession::PixelsY(int dialogUnits) const { return Scale(dialogUnits, state_->baseY, 8); }

RECT DialogSession::ControlRect(std::size_t index) const
{
    // An index past the last control throws std::out_of_range.
    const auto& place = state_->dialog.controls.at(index).place;
    const LONG left = PixelsX(place.x);
    const LONG top = PixelsY(place.y);
    return {left, top, left + PixelsX(place.width), top + PixelsY(place.height)};
}

RECT DialogSession::ClientRect() const
{
    return {0, 0, PixelsX(state_->dialog.place.width), PixelsY(state_->dialog.place.height)};
}

void DialogSession::SetClientOrigin(int x, int y)
{
    state_->originX = x;
    state_->originY = y;
}

// The handles are already registered, so the procedure can look up controls and set texts while
// handling this message.
void DialogSession::Initialize()
{
    state_->Send(WM_INITDIALOG, 0, state_->param);
}

std::vector<PaintedLine> DialogSession::Paint()
{
    // After the end the procedure is not called again; the backend gets the previous picture.
    if (state_->ended) return state_->lastLines;
    state_->painting = true;
    state_->painted.clear();
    state_->Send(WM_PAINT, 0, 0);
    state_->painting = false;
    // A procedure that forgot EndPaint loses its context here.
    ReleasePaintContext(*state_);
    state_->lastLines = std::move(state_->painted);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    state_->painted.clear();
    return state_->lastLines;
}

void DialogSession::Command(int id)
{
    if (state_->ended) return;
    const auto index = state_->IndexOfId(id);
    // Zero when no control has the id, as with Escape in a dialog without a cancel button.
    const LPARAM control = index ? reinterpret_cast<LPARAM>(state_->ControlHandle(*index)) : 0;
    // The cast keeps the low 16 bits, so id -1 arrives as 65535, and the notification code in the
    // high word is 0.
    state_->Send(WM_COMMAND, static_cast<WPARAM>(static_cast<WORD>(id)), control);
}

void DialogSession::Close()
{
    if (state_->ended) return;
    const INT_PTR handled = state_->Send(WM_CLOSE, 0, 0);
    // A procedure may call EndDialog and still return 0; Command checks for the end again and then
    // sends nothing.
    if (!handled) Command(IDCANCEL);
}

bool DialogSession::Ended() const { return state_->ended; }
INT_PTR DialogSession::Result() const { return state_->result; }
const std::vector<PaintedLine>& DialogSession::LastLines() const { return state_->lastLines; }

const std::u16string& DialogSession::ControlText(std::size_t index) const { return state_->texts.at(index); }

void DialogSession::SetControlTextFromUser(std::size_t index, std::u16string text)
{
    state_->texts.at(index) = std::move(text);
}

void DialogSession::OnTextChanged(std::function<void(std::size_t)> listener)
{
    state_->textChanged = std::move(listener);
}

int DialogSession::DefaultButtonId() const
{
    for (const auto& control : state_->dialog.controls)
        if (control.kind == ControlKind::Button && (control.style & 0xF) == BS_DEFPUSHBUTTON) return control.id;
    return IDOK;
}

} // namespace lz::ui
