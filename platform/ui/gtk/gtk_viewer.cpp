// The certificate viewer: the fields, read-only and selectable, and a Close button.
#include "platform/ui/gtk/gtk_parts.h"

namespace lz::ui::gtk {

namespace {
constexpr int kWrapWidth = 60;
} // namespace

bool ShowCertificate(const CertificateViewRequest& request)
{
    WindowHandle dialog(gtk_dialog_new_with_buttons(Utf8(request.title).c_str(), nullptr, GTK_DIALOG_MODAL,
                                                          "_Close", GTK_RESPONSE_CLOSE, nullptr));
    GtkWindow* window = GTK_WINDOW(dialog.get());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    SetOwner(window, request.owner);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    int row = 0;
    for (const auto& [label, value] : request.fields) {
        GtkWidget* name = gtk_label_new((Utf8(label) + ":").c_str());
        gtk_label_set_xalign(GTK_LABEL(name), 1);
        gtk_label_set_yalign(GTK_LABEL(name), 0);
        GtkWidget* shown = gtk_label_new(Utf8(value).c_str());
        gtk_label_set_xalign(GTK_LABEL(shown), 0);
        gtk_label_set_selectable(GTK_LABEL(shown), TRUE);
        // Only a long value wraps, at a fixed width: a label free to wrap asks for
        // the height of its narrowest form, which left the window far too tall.
        if (value.size() > static_cast<std::size_t>(kWrapWidth)) {
            gtk_label_set_line_wrap(GTK_LABEL(shown), TRUE);
            gtk_label_set_width_chars(GTK_LABEL(shown), kWrapWidth);
            gtk_label_set_max_width_chars(GTK_LABEL(shown), kWrapWidth);
        }
        gtk_grid_attach(GTK_GRID(grid), name, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), shown, 1, row, 1, 1);
        ++row;
    }
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()))), grid, TRUE, TRUE, 0);
    gtk_widget_show_all(dialog.get());
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CLOSE));
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
    CloseWindow(dialog);
    return true;
}

} // namespace lz::ui::gtk
