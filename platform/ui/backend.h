// A user-interface backend draws what the platform's user-interface calls ask
// for. One is chosen per process (LZ_UI, else what the session offers) and every
// call goes through it.
#pragma once

#include "platform/base/types.h"
#include "platform/base/lasterror.h"
#include "platform/ui/dialog.h"
#include "platform/ui/messagebox_style.h"
#include "platform/ui/window.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lz::ui {

class DialogSession;

// A box the caller may show: the style has passed DecodeMessageBoxStyle and the
// caption has its default.
struct MessageBoxRequest {
    HWND owner = nullptr;
    std::u16string_view text;
    std::u16string_view caption;
    UINT style = 0;
    MessageBoxLayout layout;
};

struct FileFilter {
    std::u16string description;
    std::u16string pattern;           // as given: "*.pfx;*.p12"
    std::vector<std::string> patterns; // UTF-8, one per glob
};

// What the platform makes of a chosen name: accepted with the full path it
// stands for, or refused with the reason to tell the user (empty when the user
// refused, as by answering No to the overwrite question). The dialog stays open
// after a refusal.
struct FileChoice {
    bool accepted = false;
    std::string path; // UTF-8, absolute, default extension added
    std::u16string refusal;
};

struct FileDialogRequest {
    HWND owner = nullptr;
    bool save = false;
    bool wide = false;              // the UTF-16 form of the call
    std::u16string title;           // as shown: the default title when none was given
    std::vector<FileFilter> filters;
    std::u16string defaultExtension;
    DWORD flags = 0;
    std::string initialName;        // UTF-8
    DWORD bufferSize = 0;           // characters of the caller's name buffer
    // Checks a name the user chose (relative names are taken from the working
    // folder); may ask the overwrite question through the backend.
    std::function<FileChoice(const std::string& chosen)> check;
};

struct FileDialogAnswer {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    std::string path; // the accepted full path, UTF-8
    DWORD error = 0;  // the dialog error code when Failed
};

// The certificate viewer's window: a title and the fields, label and value.
struct CertificateViewRequest {
    HWND owner = nullptr;
    std::u16string title;
    std::vector<std::pair<std::u16string, std::u16string>> fields;
    DWORD flags = 0;
};

// A token's PIN asked for its first private-key operation.
struct PinRequest {
    std::u16string token;   // the token's label
    std::u16string program; // the program that asks
    std::u16string site;    // the site the program works for, empty when none
    bool countLow = false;  // earlier attempts failed
    bool finalTry = false;  // one more failure blocks the PIN
};

// What a PIN prompt's window says above its entry: who wants to use a key on which
// token (the site when there is one, in the locale's language, else the program),
// and the tries left. Names are shown escaped.
LZAPI std::u16string PinPromptText(const PinRequest& request);

// The PIN typed, wiped when the answer goes. Room is reserved up front so that
// no growing leaves a copy behind.
class PinText {
public:
    PinText() { text_.reserve(256); }
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;
    ~PinText() { Wipe(); }
    std::string& text() { return text_; }
    void Wipe()
    {
        if (!text_.empty()) explicit_bzero(text_.data(), text_.size());
        text_.clear();
    }

private:
    std::string text_;
};

struct PinAnswer {
    enum class Outcome { NotShown, Cancelled, Entered };
    Outcome outcome = Outcome::NotShown;
    PinText pin; // UTF-8, when Entered
};

class Backend {
public:
    virtual ~Backend() = default;
    // "gtk", "terminal", "none", "scripted".
    virtual std::string_view Name() const = 0;
    // The answer, or 0 with the last error set when nothing could be shown.
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
    // Backends without windows have no foreground window and own none.
    virtual HWND ForegroundWindow() { return nullptr; }
    virtual bool WindowOwner(HWND window, DWORD& threadId, DWORD& processId) { return false; }
    // Runs the dialog until the session has ended and returns its result, or -1
    // with the last error set when it cannot be shown.
    virtual INT_PTR RunDialog(DialogSession& session)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    virtual FileDialogAnswer ShowFileDialog(const FileDialogRequest& request)
    {
        FileDialogAnswer answer;
        answer.error = 0xFFFF; // CDERR_DIALOGFAILURE
        return answer;
    }
    // True once the user closed the viewer; false with the last error set.
    virtual bool ShowCertificate(const CertificateViewRequest& request)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    // Asks for a token's PIN into answer; backends that cannot ask leave it
    // NotShown.
    virtual void AskPin(const PinRequest& request, PinAnswer& answer) {}
};

// What the choice of a backend looks at; tests replace each look.
struct SelectionProbes {
    // The value of an environment variable, empty when unset.
    std::function<std::string(const char* name)> environment;
    // The GTK backend when its plug-in loads and a display answers, else null.
    std::function<Backend*()> loadGtk;
    // Whether the process has a controlling terminal.
    std::function<bool()> hasTerminal;
};

// LZ_UI=gtk|terminal|none|scripted chooses; without it (or when the GTK backend
// asked for cannot load): gtk when DISPLAY or WAYLAND_DISPLAY is set and the
// plug-in loads, else terminal with a controlling terminal, else none.
LZAPI Backend& ChooseBackend(const SelectionProbes& probes);
// The choice made afresh from this process's environment.
LZAPI Backend& SelectBackend();
// The process's backend, chosen at the first call.
LZAPI Backend& ActiveBackend();
// Replaces the process's backend (the scripted responder of in-process tests).
LZAPI void SetActiveBackend(Backend& backend);

LZAPI Backend& NoneBackend();
LZAPI Backend& TerminalBackend();
LZAPI Backend& ScriptedBackend();

} // namespace lz::ui
