// The scripted responder: a backend for tests. Answers are queued in advance and
// every box asked for is recorded, also across processes:
//   LZ_UI_ANSWERS  a file of answers, one a line ("6" or "IDYES"), each taken out
//                  of the file as a box uses it, so processes sharing the file
//                  share the queue; blank lines and lines starting with # are skipped
//   LZ_UI_LOG      a file to which each box is appended as one JSON object a line:
//                  {"kind":"messagebox","owner":null,"caption":"Error","text":"...",
//                   "buttons":["Yes","No"],"icon":"none","defaultButton":"Yes",
//                   "style":4,"answer":6}
//   LZ_UI_FOREGROUND  "own": a window of this process is in the foreground;
//                  "other": a window of another process; else none
// Answers queued here come before those of the file. With nothing queued a box
// answers 0, as one that could not be shown, and is recorded all the same.
#pragma once

#include "platform/com/types.h"
#include "platform/ui/window.h"

#include <string>
#include <string_view>
#include <vector>

namespace lz::ui::scripted {

struct ShownRecord {
    std::string kind; // "messagebox"
    HWND owner = nullptr;
    std::u16string caption; // as shown: the default caption when none was given
    std::u16string text;
    UINT style = 0;
    int answer = 0;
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
