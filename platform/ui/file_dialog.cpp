// The open and save file dialogs: the caller's structure becomes a request to the
// active backend, the chosen name is checked against the flags, and the full path
// goes back into the caller's buffer.
#include "platform/ui/file_dialog.h"

#include "platform/base/bstr.h"
#include "platform/codepage/codepage.h"
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lz::ui::FileChoice;
using lz::ui::FileDialogAnswer;
using lz::ui::FileDialogRequest;

// One value per thread, so a dialog on one thread leaves the code that another thread reads
// untouched. Each run clears it before doing anything else.
thread_local DWORD lastDialogError = 0;

// Stores the code and yields FALSE, so a failure is a single return statement; Fail(0) is how a
// cancel is reported.
BOOL Fail(DWORD error)
{
    lastDialogError = error;
    return FALSE;
}

// This overload pair lets the templates below serve both encodings: narrow text is converted from
// the ANSI code page, wide text is copied as it is.
std::u16string Widen(const char* text, std::size_t length) { return lz::AnsiToUtf16({text, length}); }
std::u16string Widen(const char16_t* text, std::size_t length) { return {text, length}; }

template <class Char>
std::u16string Text(const Char* text)
{
    return text ? Widen(text, std::char_traits<Char>::length(text)) : std::u16string();
}

std::string Utf8(const std::u16string& text) { return lz::Utf16ToUtf8(text); }

// "*.pfx; *.p12" gives "*.pfx" and "*.p12": the first semicolon is at 5, so the second piece
// starts at 6 and loses its leading space. Empty pieces, such as one after a final semicolon, are
// dropped.
std::vector<std::string> SplitPatterns(const std::u16string& pattern)
{
    std::vector<std::string> patterns;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find(u';', start);
        if (end == std::u16string::npos) end = pattern.size();
        std::u16string one = pattern.substr(start, end - start);
        // For a piece made of spaces alone the search returns npos, and the erase then empties it.
        one.erase(0, one.find_first_not_of(u' '));
        if (!one.empty()) patterns.push_back(Utf8(one));
        start = end + 1;
    }
    return patterns;
}

// "description\0pattern\0...\0\0".
template <class Char>
std::vector<lz::ui::FileFilter> Filters(const Char* filter)
{
    std::vector<lz::ui::FileFilter> filters;
    if (!filter) return filters;
    // An empty description is the zero that closes the list.
    while (*filter) {
        const std::size_t descriptionLength = std::char_traits<Char>::length(filter);
        const Char* pattern = filter + descriptionLength + 1;
        const std::size_t patternLength = std::char_traits<Char>::length(pattern);
        lz::ui::FileFilter entry;
        entry.description = Widen(filter, descriptionLength);
        entry.pattern = Widen(pattern, patternLength);
        entry.patterns = SplitPatterns(entry.pattern);
        filters.push_back(std::move(entry));
        // An empty pattern means its zero may already be the end of the list, so stepping past it
        // could read outside the caller's text. The entry itself is kept.
        if (patternLength == 0) break;
        filter = pattern + patternLength + 1;
    }
    return filters;
}

std::string InitialName(const char* name) { return lz::AnsiPathToFileSystem(name); }
std::string InitialName(const char16_t* name) { return lz::Utf16ToUtf8(name); }

// The chosen path in the caller's encoding; empty when that encoding cannot hold it.
std::optional<std::string> Output(const std::string& path, char)
{
    std::string narrow = lz::FileSystemPathToAnsi(path);
    // The round trip detects loss: a character that the code page cannot hold does not come back
    // the same, and the path is then refused rather than returned altered.
    if (lz::AnsiPathToFileSystem(narrow) != path) return std::nullopt;
    return narrow;
}
std::optional<std::u16string> Output(const std::string& path, char16_t) { return lz::Utf8ToUtf16(path); }

std::u16string Quoted(const fs::path& path) { return lz::Utf8ToUtf16(path.filename().string()); }

// The platform's checks of a chosen name, with its own texts.
FileChoice Check(const std::string& chosen, const FileDialogRequest& request)
{
    FileChoice choice;
    if (chosen.empty()) return choice;
    std::error_code error;
    // A relative name is resolved against the current directory. The normalisation works on the
    // text alone, without following links: "/home/a/../b.pfx" becomes "/home/b.pfx".
    fs::path path = fs::absolute(fs::path(chosen), error).lexically_normal();
    if (error) {
        choice.refusal = lz::Utf8ToUtf16(chosen) + u"\nThe file name is not valid.";
        return choice;
    }
    // A path that ends in a slash has no file name, so "/tmp/" is refused here even when no such
    // folder exists.
    if (!path.has_filename() || fs::is_directory(path, error)) {
        choice.refusal = lz::Utf8ToUtf16(path.string()) + u"\nThis is a folder. Choose a file.";
        return choice;
    }
    // The extension is added before the checks below, so they test the name that is really
    // returned. With "pfx" or ".pfx" as the default, "backup" becomes "backup.pfx", while
    // "backup.old" stays as it is.
    if (!path.filename().has_extension() && !request.defaultExtension.empty()) {
        std::u16string extension = request.defaultExtension;
        extension.erase(0, extension.find_first_not_of(u'.'));
        if (!extension.empty()) path += "." + lz::Utf16ToUtf8(extension);
    }
    const bool exists = fs::exists(path, error);
    // OFN_FILEMUSTEXIST includes the folder check, so a missing folder is reported as such and not
    // as a missing file.
    if ((request.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !fs::is_directory(path.parent_path(), error)) {
        choice.refusal = lz::Utf8ToUtf16(path.parent_path().string()) +
                         u"\nThe path does not exist. Check the path and try again.";
        return choice;
    }
    if ((request.flags & OFN_FILEMUSTEXIST) && !exists) {
        choice.refusal = Quoted(path) + u"\nFile not found. Check the file name and try again.";
        return choice;
    }
    // A name that does not exist yet passes, since there is nothing to be read-only.
    if ((request.flags & OFN_NOREADONLYRETURN) && exists && access(path.c_str(), W_OK) != 0) {
        choice.refusal = Quoted(path) + u"\nThis file is read-only. Choose another name.";
        return choice;
    }
    // Asked last, so the user is not questioned about a name that another rule would refuse.
    if (request.save && (request.flags & OFN_OVERWRITEPROMPT) && exists) {
        const std::u16string question = Quoted(path) + u" already exists.\nDo you want to replace it?";
        // No is the default: a hurried Enter keeps the file.
        if (MessageBoxW(request.owner, question.c_str(), request.title.c_str(),
                        MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
            return choice; // the user declined: the dialog stays, without a further notice
    }
    choice.accepted = true;
    choice.path = path.string();
    return choice;
}

template <class Char>
BOOL RunFileDialog(OpenFileNameOf<Char>* dialog, bool save)
{
    lastDialogError = 0;
    if (!dialog) return Fail(CDERR_INITIALIZATION);
    if (!dialog->lpstrFile || dialog->nMaxFile == 0) return Fail(FNERR_INVALIDFILENAME);
    // The search is bounded by the buffer size. InitialName later reads up to the zero, so a
    // buffer without one has to be turned away first.
    const Char* end = std::find(dialog->lpstrFile, dialog->lpstrFile + dialog->nMaxFile, Char(0));
    if (end == dialog->lpstrFile + dialog->nMaxFile) return Fail(FNERR_INVALIDFILENAME);

    try {
        FileDialogRequest request;
        request.owner = dialog->hwndOwner;
        request.save = save;
        request.wide = std::is_same_v<Char, char16_t>;
        request.title = dialog->lpstrTitle ? Text(dialog->lpstrTitle) : std::u16string(save ? u"Save As" : u"Open");
        request.filters = Filters(dialog->lpstrFilter);
        request.defaultExtension = Text(dialog->lpstrDefExt);
        request.flags = dialog->Flags;
        request.initialName = InitialName(dialog->lpstrFile);
        request.bufferSize = dialog->nMaxFile;
        // The callback refers to this local request, so it may be called only until ShowFileDialog
        // returns.
        request.check = [&request](const std::string& chosen) { return Check(chosen, request); };

        // The overwrite question names the site itself, as every message box does.
        lz::ui::FileDialogRequest shown = request;
        // Only the copy gets the extended caption. The callback copied with it still refers to the
        // original request, so the overwrite question passes the plain title on and the site is
        // not named twice.
        shown.title = lz::ui::CaptionNamingSite(request.title);
        const FileDialogAnswer answer = lz::ui::ActiveBackend().ShowFileDialog(shown);
        if (answer.outcome == FileDialogAnswer::Outcome::Cancelled) return Fail(0);
        // A failure without a code gets a general one, because 0 would read as a cancel.
        if (answer.outcome == FileDialogAnswer::Outcome::Failed) return Fail(answer.error ? answer.error : CDERR_DIALOGFAILURE);

        const auto path = Output(answer.path, Char());
        if (!path) return Fail(FNERR_INVALIDFILENAME);
        // The terminator counts: "/home/a/b.pfx" has 13 characters and needs nMaxFile of at least
        // 14. With 13 the call fails and reports 14.
        if (path->size() + 1 > dialog->nMaxFile) {
            // The size the caller must offer, in characters, in the buffer's first two bytes.
            const WORD needed = static_cast<WORD>(std::min<std::size_t>(path->size() + 1, 0xFFFF));
            // A narrow buffer of one character is a single byte and cannot hold the size, so it is
            // left unchanged. Sizes above 0xFFFF are reported as 0xFFFF.
            if (dialog->nMaxFile * sizeof(Char) >= sizeof needed)
                std::memcpy(dialog->lpstrFile, &needed, sizeof needed);
            return Fail(FNERR_BUFFERTOOSMALL);
        }
        std::copy(path->begin(), path->end(), dialog->lpstrFile);
        dialog->lpstrFile[path->size()] = 0;
        return TRUE;
    } catch (const std::bad_alloc&) {
        // Exceptions become error codes here, so none from the work above passes through the C
        // entry points.
        return Fail(CDERR_INITIALIZATION);
    } catch (...) {
        return Fail(CDERR_DIALOGFAILURE);
    }
}

} // namespace

extern "C" {

BOOL GetOpenFileNameA(LPOPENFILENAMEA dialog) { return RunFileDialog(dialog, false); }
BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog) { return RunFileDialog(dialog, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA dialog) { return RunFileDialog(dialog, true); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW dialog) { return RunFileDialog(dialog, true); }
DWORD CommDlgExtendedError() { return lastDialogError; }

} // extern "C"
