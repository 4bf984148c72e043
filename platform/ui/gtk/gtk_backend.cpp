// The GTK backend and the plug-in's entry point.
#include "platform/ui/gtk/gtk_parts.h"

#include "platform/base/bstr.h"
#include "platform/ui/gtk_plugin.h"

namespace lz::ui::gtk {

std::string Utf8(std::u16string_view text) { return lz::Utf16ToUtf8(text); }

void FlushEvents()
{
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// On return the window is gone from the screen as well as from memory. A null handle skips the
// hiding, but the waiting and flushing still take place.
void CloseWindow(WindowHandle& window)
{
    WaitForKeysUp();
    if (window) gtk_widget_hide(window.get());
    window.reset();
    FlushEvents();
    // Waits until the X server has handled the requests sent so far; the second flush then
    // processes the events this brought in.
    gdk_display_sync(gdk_display_get_default());
    FlushEvents();
}

void KeepMnemonicsVisible(GtkWindow* window)
{
    // The focus ring too: the user must see which button Enter presses.
    gtk_window_set_focus_visible(window, TRUE);
    gtk_window_set_mnemonics_visible(window, TRUE);
    // GTK hides them again when the window loses the focus or Alt is released.
    g_signal_connect(window, "notify::mnemonics-visible", G_CALLBACK(+[](GtkWindow* shown, GParamSpec*, gpointer) {
                         if (!gtk_window_get_mnemonics_visible(shown)) gtk_window_set_mnemonics_visible(shown, TRUE);
                     }),
                     nullptr);
}

namespace {

// Holds no state and only forwards. The gtk:: qualifiers matter: inside the class an unqualified
// name would find the member and not the free function.
class GtkBackend final : public Backend {
public:
    std::string_view Name() const override { return "gtk"; }
    int ShowMessageBox(const MessageBoxRequest& request) override { return gtk::ShowMessageBox(request); }
    HWND ForegroundWindow() override { return gtk::ForegroundWindow(); }
    bool WindowOwner(HWND window, DWORD& threadId, DWORD& processId) override
    {
        return gtk::WindowOwner(window, threadId, processId);
    }
    INT_PTR RunDialog(DialogSession& session) override { return gtk::RunDialog(session); }
    FileDialogAnswer ShowFileDialog(const FileDialogRequest& request) override { return gtk::ShowFileDialog(request); }
    bool ShowCertificate(const CertificateViewRequest& request) override { return gtk::ShowCertificate(request); }
    void AskPin(const PinRequest& request, PinAnswer& answer) override { gtk::AskPin(request, answer); }
};

} // namespace

} // namespace lz::ui::gtk

// Null when no X display answers: the foreground rule needs X11's window properties.
extern "C" __attribute__((visibility("default"))) lz::ui::Backend* LzUiCreateGtkBackend()
{
    // Has to come before gtk_init_check, which opens the display.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    // One object serves the whole process. Later calls return the same pointer, and the caller
    // must not delete it.
    static lz::ui::gtk::GtkBackend backend;
    return &backend;
}
