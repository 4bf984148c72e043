// One running dialog as a backend sees it: the template, the control texts, the
// layout in pixels and the messages to the dialog procedure. The backend makes
// its windows from it and turns the user's actions into Paint, Command and Close;
// it stops as soon as Ended() is true.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/painted_line.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lz::ui {

class DialogSession {
public:
    struct State;
    explicit DialogSession(std::unique_ptr<State> state);
    DialogSession(const DialogSession&) = delete;
    DialogSession& operator=(const DialogSession&) = delete;
    LZAPI ~DialogSession();

    LZAPI const DialogTemplate& Template() const;
    // The template's number, 0 when it was named by text.
    LZAPI int TemplateId() const;
    LZAPI HWND Owner() const;
    // The dialog's handle, as the procedure sees it.
    LZAPI HWND Window() const;

    // Pixels of the font's average character width and height (the dialog base
    // units); a dialog unit is a quarter of the first and an eighth of the second.
    // Backends without a font keep 8 x 16.
    LZAPI void SetBaseUnits(int averageWidth, int height);
    LZAPI int PixelsX(int dialogUnits) const;
    LZAPI int PixelsY(int dialogUnits) const;
    // A control's rectangle in client pixels, the client size, from the template.
    LZAPI RECT ControlRect(std::size_t index) const;
    LZAPI RECT ClientRect() const;
    // Where the client area's top left corner lies on the screen.
    LZAPI void SetClientOrigin(int x, int y);

    // WM_INITDIALOG with the caller's parameter.
    LZAPI void Initialize();
    // WM_PAINT; the lines drawn between BeginPaint and EndPaint.
    LZAPI std::vector<PaintedLine> Paint();
    // WM_COMMAND with the control id.
    LZAPI void Command(int id);
    // The close box: WM_CLOSE, then WM_COMMAND IDCANCEL unless the procedure
    // handled WM_CLOSE.
    LZAPI void Close();
    LZAPI bool Ended() const;
    LZAPI INT_PTR Result() const;
    // The lines of the last paint.
    LZAPI const std::vector<PaintedLine>& LastLines() const;

    LZAPI const std::u16string& ControlText(std::size_t index) const;
    // What the user typed into an edit field; no notice to the backend.
    LZAPI void SetControlTextFromUser(std::size_t index, std::u16string text);
    // Called with the control's index when the procedure sets a text.
    LZAPI void OnTextChanged(std::function<void(std::size_t index)> listener);
    // The default push button's id (IDOK when the template marks none).
    LZAPI int DefaultButtonId() const;

    State& Internal() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

} // namespace lz::ui
