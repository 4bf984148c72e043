// A dialog on the terminal is its caption, its static texts and edit fields, and a
// question whose answers are its push buttons, each chosen by its hotkey letter.
#include "platform/ui/terminal_dialogs.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/ui/dialog_session.h"
#include "platform/base/file_descriptor.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/terminal_io.h"

#include <cctype>
#include <optional>
#include <vector>

#include <fcntl.h>

namespace lz::ui {

namespace {

PromptChannel OpenTerminal()
{
    PromptChannel terminal;
    if (!terminal) SetLastError(ERROR_NOT_SUPPORTED);
    return terminal;
}

// Strips blanks and the carriage return that ReadLine leaves in place when piped answers end in
// CRLF. In "  yes \r" the first kept index is 2 and the last is 4, so three characters are copied.
// Text of blanks alone gives an empty string, which the callers treat as a bare Enter.
std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

struct Choice {
    int id = 0;
    std::string shown; // "[O]K", "确认([O])"
    std::string plain; // "OK", "确认(O)"
    char hotkey = 0;
};

// "&OK" is shown "[O]K" with the hotkey o; "&&" is an ampersand.
Choice ChoiceOf(const ControlTemplate& button, const std::u16string& text)
{
    Choice choice;
    choice.id = button.id;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            // Only the first marked ASCII character becomes the hotkey. After a later marker, or
            // one before a non-ASCII character, the ampersand is dropped and the character falls
            // through to be copied without brackets.
            if (text[i] != u'&' && !choice.hotkey && text[i] < 0x80) {
                choice.hotkey = Lower(static_cast<char>(text[i]));
                choice.shown += "[" + TerminalText(text.substr(i, 1)) + "]";
                choice.plain += TerminalText(text.substr(i, 1));
                continue;
            }
        }
        choice.shown += TerminalText(text.substr(i, 1));
        choice.plain += TerminalText(text.substr(i, 1));
    }
    return choice;
}

std::string DialogText(const DialogSession& session)
{
    std::string out = "\n" + TerminalText(session.Template().caption) + "\n";
    const auto& controls = session.Template().controls;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const std::u16string& text = session.ControlText(i);
        if (controls[i].kind == ControlKind::Static) out += TerminalText(text) + "\n";
        if (controls[i].kind != ControlKind::Edit) continue;
        // The field's lines, set off from the dialog's own texts.
        std::string field = TerminalText(text);
        // A field holding "a", a newline and "b" prints as "  | a" and "  | b"; repeating the
        // prefix after each newline keeps field contents from passing for a static text.
        out += "  | ";
        for (const char c : field) out += c == '\n' ? std::string("\n  | ") : std::string(1, c);
        out += "\n";
    }
    return out;
}

// Returns no value for a line that matches nothing, and the caller then asks again. The hotkey
// ignores case while the full label must match exactly, and where two buttons share a hotkey the
// earlier one in the template wins.
std::optional<int> CommandOfLine(const std::string& typed, const std::vector<Choice>& choices, int defaultId)
{
    const std::string line = Trim(typed);
    if (line.empty()) return defaultId;
    for (const auto& choice : choices) {
        if (line.size() == 1 && choice.hotkey && Lower(line[0]) == choice.hotkey) return choice.id;
        if (line == choice.plain) return choice.id;
    }
    return std::nullopt;
}

} // namespace

// Each round of the outer loop paints, prints the dialog, asks until a button is named and sends
// its command; the session decides whether that ends it. A return of -1 comes with the last error
// set: ERROR_NOT_SUPPORTED without a channel, ERROR_HANDLE_EOF when the channel gives out.
INT_PTR RunDialogOnTerminal(DialogSession& session)
{
    const PromptChannel terminal = OpenTerminal();
    if (!terminal) return -1;
    // Declared after the channel, so it is destroyed first and restores the terminal's mode while
    // the descriptor is still open.
    LineModeGuard lineMode(terminal.in());

    session.Initialize();
    while (!session.Ended()) {
        session.Paint();
        if (session.Ended()) break;
        std::vector<Choice> choices;
        const auto& controls = session.Template().controls;
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i].kind == ControlKind::Button) choices.push_back(ChoiceOf(controls[i], session.ControlText(i)));
        std::string question;
        std::string defaultLabel;
        // Buttons OK and Cancel with OK as the default give "[O]K/[C]ancel (Enter = OK): ".
        for (const auto& choice : choices) {
            question += (question.empty() ? "" : "/") + choice.shown;
            if (choice.id == session.DefaultButtonId()) defaultLabel = choice.plain;
        }
        if (!defaultLabel.empty()) question += " (Enter = " + defaultLabel + ")";
        question += ": ";

        if (!WriteAll(terminal.out(), DialogText(session))) {
            SetLastError(ERROR_HANDLE_EOF);
            return -1;
        }
        std::optional<int> command;
        while (!command) {
            std::string line;
            if (!WriteAll(terminal.out(), question) || ReadLine(terminal.in(), line) != ERROR_SUCCESS) {
                // The end of the terminal is the Escape key.
                (void)WriteAll(terminal.out(), "\n");
                // A session that ends on IDCANCEL gives its own result. One that stays open can no
                // longer be answered, so the loop is left with an error rather than spinning on a
                // dead input.
                session.Command(IDCANCEL);
                if (session.Ended()) return session.Result();
                SetLastError(ERROR_HANDLE_EOF);
                return -1;
            }
            command = CommandOfLine(line, choices, session.DefaultButtonId());
        }
        session.Command(*command);
    }
    return session.Result();
}

FileDialogAnswer ShowFileDialogOnTerminal(const FileDialogRequest& request)
{
    FileDialogAnswer answer;
    const PromptChannel terminal = OpenTerminal();
    if (!terminal) {
        answer.error = 0xFFFF; // CDERR_DIALOGFAILURE
        return answer;
    }
    LineModeGuard lineMode(terminal.in());

    std::string intro = "\n" + TerminalText(request.title) + "\n";
    for (const auto& filter : request.filters) intro += "  " + TerminalText(filter.description) + "\n";
    const std::string initial = TerminalText(lz::Utf8ToUtf16(request.initialName));
    const std::string question =
        initial.empty() ? "File name (an empty line cancels): " : "File name (Enter = " + initial + ", - cancels): ";
    // Set before the first write, so each early return below reports a cancel unless a name was
    // accepted.
    answer.outcome = FileDialogAnswer::Outcome::Cancelled;
    if (!WriteAll(terminal.out(), intro)) return answer;
    for (;;) {
        std::string line;
        if (!WriteAll(terminal.out(), question) || ReadLine(terminal.in(), line) != ERROR_SUCCESS) {
            (void)WriteAll(terminal.out(), "\n");
            return answer;
        }
        std::string name = Trim(line);
        if (name.empty()) name = request.initialName;
        // The name is empty here only when neither the line nor the request supplied one; the dash
        // is the way to cancel when Enter would take the initial name.
        if (name.empty() || name == "-") return answer;
        const FileChoice choice = request.check(name);
        if (choice.accepted) {
            answer.outcome = FileDialogAnswer::Outcome::Chosen;
            answer.path = choice.path;
            return answer;
        }
        if (!choice.refusal.empty() && !WriteAll(terminal.out(), TerminalText(choice.refusal) + "\n")) return answer;
    }
}

bool ShowCertificateOnTerminal(const CertificateViewRequest& request)
{
    const PromptChannel terminal = OpenTerminal();
    if (!terminal) return false;
    LineModeGuard lineMode(terminal.in());
    std::string shown = "\n" + TerminalText(request.title) + "\n";
    for (const auto& [label, value] : request.fields) shown += "  " + TerminalText(label) + ": " + TerminalText(value) + "\n";
    shown += "(Enter closes) ";
    std::string line;
    // End of input closes the viewer just as Enter does, so the result of the read is ignored.
    if (WriteAll(terminal.out(), shown)) (void)ReadLine(terminal.in(), line);
    return true;
}

} // namespace lz::ui
