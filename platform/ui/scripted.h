// The scripted responder: a backend for tests. Answers are queued in advance and
// every box asked for is recorded, also across processes:
//   LZ_UI_ANSWERS  a file of answers, one a line ("6" or "IDYES"), each taken out
//                  of the file as a box uses it, so processes sharing the file
//                  share the queue; blank lines and lines starting with # are skipped
//   LZ_UI_LOG      a file to which each box is appended as one JSON object a line:
//                  {"kind":"messagebox","owner":null,"caption":"Error","text":"...",
//                   "buttons":["Yes","No"],"icon":"none","defaultButton":"Yes",
//                   "style":4,"answer":6}
//                  {"kind":"dialog","owner":null,"template":201,"caption":"...",
//                   "controls":["&OK",...],"edit":{"201":"..."},"lines":[{"from":[x,y],
//                   "to":[x,y],"color":"#7e9db9","width":1}],"answer":1}
//                  {"kind":"open"|"save","owner":null,"wide":false,"title":"...",
//                   "filter":[["desc","*.pfx"]],"defaultExtension":"pfx","flags":8423426,
//                   "initialName":"","bufferSize":256,"path":"/tmp/a.pfx","error":0}
//                  {"kind":"certificate","owner":null,"title":"...","fields":[["Subject","..."]]}
//   LZ_UI_FOREGROUND  "own": a window of this process is in the foreground;
//                  "other": a window of another process; else none
// Answers queued here come before those of the file. With nothing queued a box
// answers 0, as one that could not be shown, and is recorded all the same.
// A dialog takes one answer per command: a control id ("1", "IDOK", "IDCANCEL")
// or "CLOSE" for the close box; it is painted once after WM_INITDIALOG and after
// every command that did not end it. Without an answer it ends with -1.
// A file dialog takes a path (relative to the working folder) or "CANCEL"; a path
// that is refused (missing, or No to the overwrite question) takes the next
// answer. Without an answer it fails with CDERR_DIALOGFAILURE.
// The certificate viewer takes no answer.
// A PIN prompt ({"kind":"pin","caption":token,"text":program,"site":site,"answer":1
// entered, 2 cancelled, 0 not shown}; "site" only when a site asks) takes
// "PIN:digits" or "CANCEL".
#pragma once

#include "platform/base/types.h"
#include "platform/ui/painted_line.h"
#include "platform/ui/window.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lz::ui::scripted {

struct ShownRecord {
    std::string kind; // "messagebox", "dialog", "open", "save", "certificate", "pin"
    HWND owner = nullptr;
    std::u16string caption; // as shown: the default caption when none was given
    std::u16string text;
    std::u16string site; // PIN prompts: the site that asks, empty when none
    UINT style = 0;
    int answer = 0; // a box's answer; a dialog's result

    // Dialogs: the template's number, every control's text in tab order, the
    // edit fields' texts by id when the dialog ended and the lines of the last paint.
    int templateId = 0;
    std::vector<std::u16string> controls;
    std::vector<std::pair<int, std::u16string>> edits;
    std::vector<PaintedLine> lines;

    // File dialogs: the profile asked for (the title in caption) and the outcome.
    bool wide = false;
    std::vector<std::pair<std::u16string, std::u16string>> filter;
    std::u16string defaultExtension;
    DWORD flags = 0;
    std::string initialName; // UTF-8
    DWORD bufferSize = 0;
    std::string path; // the accepted path, empty when none
    DWORD error = 0;  // the dialog error code

    // The certificate viewer: the title in caption, and the fields shown.
    std::vector<std::pair<std::u16string, std::u16string>> fields;
};

enum class Foreground { FromEnvironment, None, Own, Other };

// The pretended windows: owner 1 is this process's, 2 another process's.
LZAPI HWND OwnWindow();
LZAPI HWND OtherWindow();

// Makes the responder the process's backend, whatever was chosen before.
LZAPI void Use();
LZAPI void QueueAnswer(int answer);
// An answer as a line of LZ_UI_ANSWERS would give it.
LZAPI void QueueAnswer(std::string_view answer);
LZAPI std::vector<ShownRecord> Shown();
LZAPI void SetForeground(Foreground foreground);
// Forgets the answers queued here, the records and the foreground set here.
LZAPI void Reset();

// The LZ_UI_LOG line of a record, without its line end.
LZAPI std::string RecordJson(const ShownRecord& record);

} // namespace lz::ui::scripted
