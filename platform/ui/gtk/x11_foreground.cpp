// The foreground window as the window manager announces it, and the process that
// owns a window, from the X11 properties that GTK and other toolkits set.
#include "platform/ui/gtk/gtk_parts.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace lz::ui::gtk {

namespace {

struct XFreer {
    void operator()(unsigned char* data) const
    {
        if (data) XFree(data);
    }
};

Display* XDisplay()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// The first 32-bit item of a property, if the window has it with that type.
std::optional<unsigned long> Property(Display* display, Window window, const char* name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    gdk_x11_display_error_trap_push(gdk_x11_lookup_xdisplay(display));
    const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
                                          &actualType, &format, &count, &remaining, &raw);
    gdk_x11_display_error_trap_pop_ignored(gdk_x11_lookup_xdisplay(display));
    const std::unique_ptr<unsigned char, XFreer> data(raw);
    if (status != Success || actualType != type || format != 32 || count < 1 || !data) return std::nullopt;
    return *reinterpret_cast<unsigned long*>(data.get());
}

} // namespace

HWND ForegroundWindow()
{
    Display* display = XDisplay();
    if (!display) return nullptr;
    const auto active = Property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None) return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*active));
}

bool WindowOwner(HWND window, DWORD& threadId, DWORD& processId)
{
    Display* display = XDisplay();
    const auto id = reinterpret_cast<std::uintptr_t>(window);
    if (!display || !id || id >> 29) return false;
    const auto pid = Property(display, static_cast<Window>(id), "_NET_WM_PID", XA_CARDINAL);
    if (!pid) return false;
    // The main thread of a process has the process's number.
    processId = threadId = static_cast<DWORD>(*pid);
    return true;
}

} // namespace lz::ui::gtk
