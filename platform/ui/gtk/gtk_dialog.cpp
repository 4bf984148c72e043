// A dialog template laid out in a GtkFixed at the pixel places that the template's
// font gives its dialog units, run modally in a nested loop on the calling thread.
// The lines the procedure draws on each WM_PAINT are painted over the controls.
#include "platform/ui/gtk/gtk_parts.h"

#include "platform/base/bstr.h"
#include "platform/ui/dialog_session.h"
#include "platform/ui/messagebox.h"

#include <algorithm>
#include <vector>

namespace lz::ui::gtk {

namespace {

// Families for the faces templates name, among the fonts installed with us.
std::string FontFamily(const std::u16string& face)
{
    // The string returned serves both as a Pango family list in MeasureFont and as a CSS
    // font-family value in ApplyFont, so that units are measured with the same font the controls
    // are drawn in. Commas separate fallbacks.
    if (face == u"宋体" || face == u"新宋体" || face == u"SimSun" || face == u"NSimSun") return "WenQuanYi Zen Hei";
    if (face == u"Times New Roman") return "Liberation Serif, DejaVu Serif, serif";
    if (face.empty() || face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2") return "sans-serif";
    return Utf8(face);
}

// "&OK" as a GTK mnemonic "_OK"; "&&" is an ampersand, "_" stays an underscore.
std::string Mnemonic(const std::u16string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A final "&" has nothing after it to mark, so it falls through to the last branch and
        // stays literal. "A&&B" gives "A&B", and "a_b" gives "a__b", which GTK shows as "a_b".
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            out += text[i] == u'&' ? u"&" : std::u16string(u"_") + text[i];
        } else if (text[i] == u'_') {
            out += u"__";
        } else {
            out += text[i];
        }
    }
    return Utf8(out);
}

// For labels, which are set as plain text and so need no doubled underscores. The mark is skipped
// and the character after it kept: "&Name" gives "Name", "A&&B" gives "A&B", and a final "&"
// stays.
std::string WithoutMnemonics(const std::u16string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return Utf8(out);
}

// The signal handlers receive a pointer to this struct. It lives on RunDialog's stack, so the
// widgets must not outlive that call.
struct Running {
    DialogSession* session = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    // Runs parallel to the template's controls, so one index serves both. For a multi-line edit it
    // holds the text view, not the scrolled window around it.
    std::vector<GtkWidget*> widgets; // per control: the button, label, entry or text view
};

// The dialog base units of the font: its average character width and its height.
void MeasureFont(Running& run, const std::string& family, int points)
{
    PangoFontDescription* font = pango_font_description_from_string(family.c_str());
    // Pango takes sizes in units of 1/PANGO_SCALE point, so 9 points are passed as 9216.
    pango_font_description_set_size(font, points * PANGO_SCALE);
    PangoLayout* layout = gtk_widget_create_pango_layout(run.window, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    pango_layout_set_font_description(layout, font);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    pango_font_description_free(font);
    // The sample has 52 letters, so width / 26 is twice the average, and adding 1 before halving
    // rounds to the nearest pixel. A width of 390 gives 15, then 16 / 2 = 8. ControlRect and
    // ClientRect depend on these units and must be read only afterwards.
    run.session->SetBaseUnits((width / 26 + 1) / 2, height);
}

// The style provider is installed for the whole screen, so its rules select by the window's own
// name and that window's descendants. Other windows keep their fonts.
void ApplyFont(GtkWidget* window, const std::string& name, const std::string& family, int points)
{
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rules = "#" + name + ", #" + name + " * { font-family: " + family + "; font-size: " +
                              std::to_string(points) + "pt; }";
    gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window takes over the reference from gtk_css_provider_new. When the window is finalized,
    // the callback takes the provider off the screen and drops that reference; otherwise each
    // dialog run would leave its rules behind.
    g_object_set_data_full(G_OBJECT(window), "lz-font-css", css, [](gpointer provider) {
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider));
        g_object_unref(provider);
    });
}

// Copies a control's text from the session to its widget, for the first fill and again whenever
// the procedure sets a text. The widget must already be in run.widgets.
void ShowText(Running& run, std::size_t index)
{
    const ControlTemplate& control = run.session->Template().controls[index];
    const std::u16string& text = run.session->ControlText(index);
    GtkWidget* widget = run.widgets[index];
    switch (control.kind) {
    case ControlKind::Button: gtk_button_set_label(GTK_BUTTON(widget), Mnemonic(text).c_str()); break;
    case ControlKind::Static: gtk_label_set_text(GTK_LABEL(widget), WithoutMnemonics(text).c_str()); break;
    case ControlKind::Edit:
        if (GTK_IS_ENTRY(widget)) {
            gtk_entry_set_text(GTK_ENTRY(widget), Utf8(text).c_str());
        } else {
            // The platform's line ends are CR LF; a text view wants LF.
            std::u16string lines;
            // A CR is dropped only when an LF follows: "a\r\nb" becomes "a\nb", while a lone CR
            // stays.
            for (std::size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) lines += text[i];
            const std::string utf8 = Utf8(lines);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), utf8.c_str(), -1);
        }
        break;
    }
}

// Builds the widget for one control and puts it in the fixed container, still without its text.
// Handlers are given the address of run, so run must stay where it is while the widgets exist.
GtkWidget* MakeControl(Running& run, std::size_t index)
{
    const ControlTemplate& control = run.session->Template().controls[index];
    const RECT place = run.session->ControlRect(index);
    GtkWidget* widget = nullptr;
    GtkWidget* placed = nullptr;
    switch (control.kind) {
    case ControlKind::Button: {
        widget = gtk_button_new_with_mnemonic("");
        // The handler's single data pointer is taken by run, so the index travels on the button
        // itself. Index 0 is stored as a null pointer and reads back as 0.
        g_object_set_data(G_OBJECT(widget), "lz-index", GSIZE_TO_POINTER(index));
        g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                             auto* running = static_cast<Running*>(data);
                             const auto i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "lz-index"));
                             running->session->Command(running->session->Template().controls[i].id);
                         }),
                         &run);
        break;
    }
    case ControlKind::Static: {
        widget = gtk_label_new("");
        // The alignment type is a number held in the low style bits, so it is masked out and
        // compared as a whole, whereas SS_CENTERIMAGE is tested as a separate flag.
        const DWORD type = control.style & SS_TYPEMASK;
        gtk_label_set_xalign(GTK_LABEL(widget), type == SS_CENTER ? 0.5f : type == SS_RIGHT ? 1.0f : 0.0f);
        gtk_label_set_yalign(GTK_LABEL(widget), control.style & SS_CENTERIMAGE ? 0.5f : 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(widget), type != SS_LEFTNOWORDWRAP);
        gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_NONE);
        break;
    }
    case ControlKind::Edit: {
        const bool editable = !(control.style & ES_READONLY);
        if (control.style & ES_MULTILINE) {
            widget = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(widget), editable);
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(widget), GTK_WRAP_WORD_CHAR);
            gtk_text_view_set_left_margin(GTK_TEXT_VIEW(widget), 2);
            placed = gtk_scrolled_window_new(nullptr, nullptr);
            // No horizontal bar is needed because the text view wraps, inside a word if it must.
            // WS_VSCROLL keeps the vertical bar visible even when the text fits.
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(placed), GTK_POLICY_NEVER,
                                           control.style & WS_VSCROLL ? GTK_POLICY_ALWAYS : GTK_POLICY_AUTOMATIC);
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(placed), GTK_SHADOW_IN);
            // A scroll bar that takes its place in the field, as the style asks,
            // not one that floats over the text only while the pointer moves.
            gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(placed), FALSE);
            gtk_container_add(GTK_CONTAINER(placed), widget);
            // The index is kept on the buffer, not on the view, because the buffer is what emits
            // "changed" and what the handler receives.
            g_object_set_data(G_OBJECT(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget))), "lz-index",
                              GSIZE_TO_POINTER(index));
            g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), "changed",
                             G_CALLBACK(+[](GtkTextBuffer* buffer, gpointer data) {
                                 auto* running = static_cast<Running*>(data);
                                 GtkTextIter start;
                                 GtkTextIter end;
                                 gtk_text_buffer_get_bounds(buffer, &start, &end);
                                 const GString text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
                                 const auto i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(buffer), "lz-index"));
                                 // Typed text only: what the procedure set stays as it was given.
                                 if (Utf8(running->session->ControlText(i)) != text.get())
                                     running->session->SetControlTextFromUser(i, lz::Utf8ToUtf16(text.get()));
                             }),
                             &run);
        } else {
            widget = gtk_entry_new();
            gtk_editable_set_editable(GTK_EDITABLE(widget), editable);
        }
        break;
    }
    }
    // Only a multi-line edit has a separate outer widget. The outer one gets the size and
    // position, while focus and text belong to the inner one, which is returned.
    if (!placed) placed = widget;
    gtk_widget_set_size_request(placed, place.right - place.left, place.bottom - place.top);
    gtk_fixed_put(GTK_FIXED(run.fixed), placed, place.left, place.top);
    // Buttons can take the focus even without WS_TABSTOP, and InitialFocus and OnKey rely on that.
    gtk_widget_set_can_focus(widget, (control.style & WS_TABSTOP) != 0 || control.kind == ControlKind::Button);
    return widget;
}

// Runs the procedure's WM_PAINT on each draw of the container and strokes the lines it recorded.
// It is connected after the default handler, so the controls are already painted underneath.
gboolean OnDraw(GtkWidget* fixed, cairo_t* cairo, gpointer data)
{
    auto* run = static_cast<Running*>(data);
    GdkWindow* window = gtk_widget_get_window(fixed);
    int x = 0;
    int y = 0;
    if (window) gdk_window_get_origin(window, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(fixed, &allocation);
    // A GtkFixed normally draws on its parent's window, so its allocation is added to that
    // window's origin. This is set before Paint because the procedure may convert screen
    // coordinates while painting.
    run->session->SetClientOrigin(x + allocation.x, y + allocation.y);
    for (const PaintedLine& line : run->session->Paint()) {
        cairo_set_source_rgb(cairo, (line.color & 0xFF) / 255.0, ((line.color >> 8) & 0xFF) / 255.0,
                             ((line.color >> 16) & 0xFF) / 255.0);
        cairo_set_line_width(cairo, line.width);
        // Square caps add half the line width at both ends, so the end pixels are covered too: a
        // one-pixel line from x 10 to 20 runs from 10.0 to 21.0 and fills pixels 10 through 20.
        cairo_set_line_cap(cairo, CAIRO_LINE_CAP_SQUARE);
        // Pixel centres, so that a one-pixel line covers one row of pixels.
        cairo_move_to(cairo, line.fromX + 0.5, line.fromY + 0.5);
        cairo_line_to(cairo, line.toX + 0.5, line.toY + 0.5);
        cairo_stroke(cairo);
    }
    return FALSE;
}

// Connected to the window, so it sees a key before the focused widget does. Returning TRUE keeps
// the key from that widget; FALSE lets GTK handle it as usual.
gboolean OnKey(GtkWidget* window, GdkEventKey* key, gpointer data)
{
    auto* run = static_cast<Running*>(data);
    if (key->keyval == GDK_KEY_Escape) {
        // Escape does not close the window itself. The procedure gets IDCANCEL and decides whether
        // the dialog ends.
        run->session->Command(IDCANCEL);
        return TRUE;
    }
    if (key->keyval != GDK_KEY_Return && key->keyval != GDK_KEY_KP_Enter) return FALSE;
    // Enter in a multi-line field that takes input is a line end.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    // A read-only text view does not return here, so Enter in it goes on to the default button.
    if (focus && GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus))) return FALSE;
    // A focused push button is the one Enter presses; otherwise the default one.
    int id = run->session->DefaultButtonId();
    const auto& controls = run->session->Template().controls;
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (run->widgets[i] == focus && controls[i].kind == ControlKind::Button) id = controls[i].id;
    run->session->Command(id);
    return TRUE;
}

// Null when no button in the template carries the default id, which can happen when the template
// marks none and has no IDOK button.
GtkWidget* DefaultButton(const Running& run)
{
    const auto& controls = run.session->Template().controls;
    const int id = run.session->DefaultButtonId();
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].kind == ControlKind::Button && controls[i].id == id) return run.widgets[i];
    return nullptr;
}

// The first control that takes the focus, as after WM_INITDIALOG; but when that is
// a button, the default push button: Enter presses the focused button, and a
// dialog whose default grants nothing must not grant on a hurried Enter because
// a granting button comes first in tab order. A field to type in keeps the focus.
GtkWidget* InitialFocus(const Running& run)
{
    const auto& controls = run.session->Template().controls;
    GtkWidget* defaultButton = DefaultButton(run);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!gtk_widget_get_can_focus(run.widgets[i])) continue;
        const bool typedInto = controls[i].kind == ControlKind::Edit && !(controls[i].style & ES_READONLY);
        // A read-only edit that comes first also yields to the default button. Without a default
        // button, the first focusable control gets the focus whatever its kind.
        return typedInto || !defaultButton ? run.widgets[i] : defaultButton;
    }
    // Reached only when no control can take the focus. Since buttons always can, there is no
    // default button either, and the result is null.
    return defaultButton;
}

} // namespace

// Builds the window, sends WM_INITDIALOG, then runs GTK's loop until the session has ended. The
// handlers only pass actions to the session; ending the dialog is left to the procedure, and the
// loop notices it after the current event.
INT_PTR RunDialog(DialogSession& session)
{
    Running run;
    run.session = &session;
    const DialogTemplate& dialog = session.Template();
    WindowHandle window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    run.window = window.get();
    GtkWindow* top = GTK_WINDOW(window.get());
    // The handle is the address of the session's state, so the name is unique among dialogs that
    // exist at the same time, nested ones included.
    const std::string name = "lz-dialog-" + std::to_string(reinterpret_cast<std::uintptr_t>(session.Window()));
    gtk_widget_set_name(window.get(), name.c_str());
    gtk_window_set_title(top, Utf8(dialog.caption).c_str());
    gtk_window_set_modal(top, TRUE);
    gtk_window_set_resizable(top, FALSE);
    gtk_window_set_type_hint(top, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (dialog.style & DS_CENTER) gtk_window_set_position(top, GTK_WIN_POS_CENTER);
    SetOwner(top, session.Owner());

    const std::string family = FontFamily(dialog.font);
    // A template without a positive font size gets 9 points.
    const int points = dialog.pointSize > 0 ? dialog.pointSize : 9;
    ApplyFont(window.get(), name, family, points);
    MeasureFont(run, family, points);

    run.fixed = gtk_fixed_new();
    const RECT client = session.ClientRect();
    gtk_widget_set_size_request(run.fixed, client.right, client.bottom);
    gtk_container_add(GTK_CONTAINER(window.get()), run.fixed);
    for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
        // The widget is appended before ShowText, which looks it up by index.
        run.widgets.push_back(MakeControl(run, i));
        ShowText(run, i);
    }
    // Drawn as the default; Enter itself is handled in OnKey.
    if (GtkWidget* button = DefaultButton(run)) {
        gtk_widget_set_can_default(button, TRUE);
        gtk_window_set_default(top, button);
    }
    // Set after the first fill but before Initialize, so that texts the procedure sets during
    // WM_INITDIALOG reach the widgets.
    session.OnTextChanged([&run](std::size_t index) { ShowText(run, index); });
    g_signal_connect_after(run.fixed, "draw", G_CALLBACK(OnDraw), &run);
    g_signal_connect(window.get(), "key-press-event", G_CALLBACK(OnKey), &run);
    g_signal_connect(window.get(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<Running*>(data)->session->Close();
                         // TRUE stops GTK from destroying the window, since the procedure may
                         // handle WM_CLOSE and keep the dialog open.
                         return TRUE;
                     }),
                     &run);

    RememberDialogWindow(session.Window(), top);
    session.Initialize();
    // A procedure that calls EndDialog during WM_INITDIALOG ends the dialog before it is shown,
    // and its result is still returned.
    if (!session.Ended()) {
        gtk_widget_show_all(window.get());
        KeepMnemonicsVisible(top);
        if (GtkWidget* focus = InitialFocus(run)) gtk_widget_grab_focus(focus);
        while (!session.Ended()) gtk_main_iteration();
    }
    // The listener refers to run, which goes away on return while the session lives on, so it has
    // to be removed here.
    session.OnTextChanged(nullptr);
    ForgetDialogWindow(session.Window());
    // Closing handles pending events, so it comes while run still exists for the handlers.
    CloseWindow(window);
    return session.Result();
}

} // namespace lz::ui::gtk
