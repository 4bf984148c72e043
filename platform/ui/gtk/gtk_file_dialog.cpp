// The open and save dialogs as GtkFileChooserDialog. The platform checks each
// chosen name; a refusal is told in a box and the chooser stays open.
#include "platform/ui/gtk/gtk_parts.h"

#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"

#include <algorithm>
#include <filesystem>

namespace lz::ui::gtk {

namespace {

// GTK restores the chooser's last size (1096x822 by default), which puts its buttons
// off a small screen: the work area of the primary monitor is its largest size.
void FitWorkArea(GtkWindow* window)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display may name no primary monitor, so the first one stands in. With no monitor at all
    // the chooser keeps the size GTK gives it.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // An empty area would turn into a maximum size of nothing, so it sets no limits.
    if (area.width <= 0 || area.height <= 0) return;
    GdkGeometry limits{};
    limits.max_width = area.width;
    limits.max_height = area.height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MAX_SIZE);
    // The opening size is 800x600 cut to the work area: 1366x728 gives 800x600, while 1024x560
    // gives 800x560.
    gtk_window_set_default_size(window, std::min(area.width, 800), std::min(area.height, 600));
}

} // namespace

FileDialogAnswer ShowFileDialog(const FileDialogRequest& request)
{
    const GtkFileChooserAction action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    WindowHandle dialog(gtk_file_chooser_dialog_new(Utf8(request.title).c_str(), nullptr, action, "_Cancel",
                                                          GTK_RESPONSE_CANCEL, request.save ? "_Save" : "_Open",
                                                          GTK_RESPONSE_ACCEPT, nullptr));
    GtkWindow* window = GTK_WINDOW(dialog.get());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    FitWorkArea(window);
    SetOwner(window, request.owner);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    for (const auto& filter : request.filters) {
        GtkFileFilter* entry = gtk_file_filter_new();
        gtk_file_filter_set_name(entry, Utf8(filter.description).c_str());
        for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(entry, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, entry);
    }

    const std::filesystem::path initial(request.initialName);
    std::error_code error;
    const std::filesystem::path folder =
        initial.has_parent_path() ? std::filesystem::absolute(initial.parent_path(), error) : std::filesystem::current_path(error);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (request.save && initial.has_filename()) gtk_file_chooser_set_current_name(chooser, initial.filename().c_str());
    if (!request.save && initial.has_filename()) {
        const std::string full = (folder / initial.filename()).string();
        gtk_file_chooser_set_filename(chooser, full.c_str());
    }
    gtk_widget_show_all(dialog.get());

    FileDialogAnswer answer;
    answer.outcome = FileDialogAnswer::Outcome::Cancelled;
    while (gtk_dialog_run(GTK_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
        const GString chosen(gtk_file_chooser_get_filename(chooser));
        if (!chosen) continue;
        const FileChoice choice = request.check(chosen.get());
        if (choice.accepted) {
            answer.outcome = FileDialogAnswer::Outcome::Chosen;
            answer.path = choice.path;
            break;
        }
        if (!choice.refusal.empty()) {
            const auto layout = DecodeMessageBoxStyle(MB_OK | MB_ICONWARNING);
            // The title names the site already; the body must too, as in every box.
            const std::u16string caption = request.title;
            const std::u16string text = TextNamingSite(choice.refusal);
            ShowMessageBox({.owner = nullptr, .text = text, .caption = caption, .style = MB_OK | MB_ICONWARNING,
                            .layout = *layout});
        }
    }
    CloseWindow(dialog);
    return answer;
}

} // namespace lz::ui::gtk
