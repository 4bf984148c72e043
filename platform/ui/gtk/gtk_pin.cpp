// A token's PIN as a GTK dialog: which token, which site (or program) asks, a hidden entry,
// Cancel and OK.
#include "platform/ui/gtk/gtk_parts.h"

#include <cstring>

namespace lz::ui::gtk {

void AskPin(const PinRequest& request, PinAnswer& answer)
{
    WindowHandle dialog(gtk_dialog_new());
    GtkWindow* window = GTK_WINDOW(dialog.get());
    gtk_window_set_title(window, "Token PIN");
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, TRUE);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("dialog-password", GTK_ICON_SIZE_DIALOG), FALSE,
                       FALSE, 0);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    // Markup would let a token's label change what the dialog shows: plain text only.
    const std::string text = Utf8(PinPromptText(request));
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PIN);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(column), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog.get()))), row, TRUE, TRUE, 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog.get());
    KeepMnemonicsVisible(window);
    gtk_window_present(window);
    gtk_widget_grab_focus(entry);

    const int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    const char* typed = gtk_entry_get_text(GTK_ENTRY(entry));
    if (response == GTK_RESPONSE_OK && typed && *typed) {
        answer.pin.text().assign(typed);
        answer.outcome = PinAnswer::Outcome::Entered;
    } else {
        answer.outcome = PinAnswer::Outcome::Cancelled;
    }
    // The entry's own copy goes before the window does.
    if (const guint16 length = gtk_entry_get_text_length(GTK_ENTRY(entry)))
        gtk_entry_buffer_delete_text(gtk_entry_get_buffer(GTK_ENTRY(entry)), 0, length);
    CloseWindow(dialog);
}

} // namespace lz::ui::gtk
