// Owners of our windows: a dialog of ours that is running, or a window of the
// display (another program's, or ours from before) by its X id.
#include "platform/ui/gtk/gtk_parts.h"

#include <gdk/gdkx.h>

#include <map>

namespace lz::ui::gtk {

namespace {

std::map<HWND, GtkWindow*>& DialogWindows()
{
    static std::map<HWND, GtkWindow*> windows;
    return windows;
}

} // namespace

void RememberDialogWindow(HWND dialog, GtkWindow* window) { DialogWindows()[dialog] = window; }
void ForgetDialogWindow(HWND dialog) { DialogWindows().erase(dialog); }

void SetOwner(GtkWindow* window, HWND owner)
{
    if (!owner) return;
    if (const auto found = DialogWindows().find(owner); found != DialogWindows().end()) {
        gtk_window_set_transient_for(window, found->second);
        return;
    }
    const auto id = reinterpret_cast<std::uintptr_t>(owner);
    GdkDisplay* display = gdk_display_get_default();
    // X window ids have 29 bits; anything else is no window of the display.
    if (id >> 29 || !display || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(id));
    if (!foreign) return;
    gtk_widget_realize(GTK_WIDGET(window));
    gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(window)), foreign);
    g_object_unref(foreign);
}

} // namespace lz::ui::gtk
