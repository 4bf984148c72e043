// The pieces of the GTK backend, one file each, and the handles they share.
#pragma once

#include "platform/ui/backend.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace lz::ui::gtk {

// A top-level window, destroyed with its handle.
struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const
    {
        if (widget) gtk_widget_destroy(widget);
    }
};
using WindowHandle = std::unique_ptr<GtkWidget, WidgetDestroyer>;

struct GFreer {
    void operator()(void* memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFreer>;

std::string Utf8(std::u16string_view text);
// Lets the windows just closed disappear before the caller goes on.
void FlushEvents();
// Hides and destroys the window and waits until the display server has done so:
// a window left mapped would still be found (and given the keys) by whoever
// looks for the next window of that title.
void CloseWindow(WindowHandle& window);
// Waits a little while a key that answered the window is still down: its release
// would otherwise arrive for a window that no longer exists.
void WaitForKeysUp();
// Underlines the buttons' access keys all the time, as the templates show them,
// not only while Alt is held.
void KeepMnemonicsVisible(GtkWindow* window);

// Makes the window a child of its owner: a running dialog of ours, or another
// program's X window.
void SetOwner(GtkWindow* window, HWND owner);
void RememberDialogWindow(HWND dialog, GtkWindow* window);
void ForgetDialogWindow(HWND dialog);

int ShowMessageBox(const MessageBoxRequest& request);
INT_PTR RunDialog(DialogSession& session);
FileDialogAnswer ShowFileDialog(const FileDialogRequest& request);
bool ShowCertificate(const CertificateViewRequest& request);
void AskPin(const PinRequest& request, PinAnswer& answer);

// _NET_ACTIVE_WINDOW of the display's root window, and a window's _NET_WM_PID.
HWND ForegroundWindow();
bool WindowOwner(HWND window, DWORD& threadId, DWORD& processId);

} // namespace lz::ui::gtk
