// A message box as a GTK dialog: the caption as title, the icon, the text, and
// the buttons of the style in order with the default button chosen by Enter.
#include "platform/ui/gtk/gtk_parts.h"

#include "platform/ui/messagebox.h"

namespace lz::ui::gtk {

namespace {

const char* IconOf(MessageBoxIcon icon)
{
    switch (icon) {
    case MessageBoxIcon::Error: return "dialog-error";
    case MessageBoxIcon::Question: return "dialog-question";
    case MessageBoxIcon::Warning: return "dialog-warning";
    case MessageBoxIcon::Information: return "dialog-information";
    case MessageBoxIcon::None: break;
    }
    return nullptr;
}

} // namespace

int ShowMessageBox(const MessageBoxRequest& request)
{
    WindowHandle dialog(gtk_dialog_new());
    GtkWindow* window = GTK_WINDOW(dialog.get());
    gtk_window_set_title(window, Utf8(request.caption).c_str());
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    SetOwner(window, request.owner);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    if (const char* icon = IconOf(request.layout.icon))
        gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
    GtkWidget* text = gtk_label_new(Utf8(request.text).c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    // Wide enough that a prompt naming a certificate stays on one or two lines.
    gtk_label_set_max_width_chars(GTK_LABEL(text), 80);
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()))), row, TRUE, TRUE, 0);

    for (const int answer : request.layout.Buttons()) {
        const std::string label = "_" + std::string(AnswerLabel(answer));
        gtk_dialog_add_button(GTK_DIALOG(dialog.get()), label.c_str(), answer);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), request.layout.defaultAnswer);
    gtk_widget_show_all(dialog.get());
    KeepMnemonicsVisible(window);
    gtk_window_present(window);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.get()), request.layout.defaultAnswer))
        gtk_widget_grab_focus(button);

    int answer = 0;
    while (answer == 0) {
        const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
        // Escape and the close box answer Cancel (or OK alone); otherwise the box stays.
        answer = response > 0 ? response : request.layout.EscapeAnswer();
    }
    CloseWindow(dialog);
    return answer;
}

} // namespace lz::ui::gtk
