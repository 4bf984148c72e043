// Whether the display server still holds a key down, from its key map.
#include "platform/ui/gtk/gtk_parts.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <iterator>

namespace lz::ui::gtk {

namespace {

bool AnyKeyDown()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    char keys[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
}

} // namespace

void WaitForKeysUp()
{
    // As long as a pressed button waits for its key to come up; a key held for
    // longer is left to whichever window has the focus next.
    const gint64 deadline = g_get_monotonic_time() + gint64{250} * 1000;
    while (AnyKeyDown() && g_get_monotonic_time() < deadline) {
        FlushEvents();
        g_usleep(gulong{10} * 1000);
    }
}

} // namespace lz::ui::gtk
