// The module with the test dialogs, its templates' numbers and the procedures
// the tests run them with.
#pragma once

#include "platform/process/module.h"
#include "platform/ui/dialog.h"

#include <string>
#include <vector>

namespace lz::test {

constexpr int kConfirmDialog = 101;     // English, "Times New Roman"
constexpr int kConfirmDialogZh = 102;   // Chinese, "宋体"
constexpr int kDamagedDialog = 103;     // not a template
constexpr int kChoiceDialog = 104;      // buttons 10, 11, 12; 12 the default and last
constexpr int kEditField = 201;

// Loaded once; stays loaded.
HMODULE DialogFixtureModule();

struct ProcedureMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const ProcedureMessage&) const = default;
};

// The confirmation procedure: puts the text passed as parameter (or a notice when
// none) into the edit field, frames the field in the colour 0xB99D7E on every
// paint, and ends with 1 for IDOK and 0 for IDCANCEL. Every message it receives
// is kept in ConfirmMessages().
INT_PTR ConfirmProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
std::vector<ProcedureMessage>& ConfirmMessages();

// The choice procedure: ends with the id of the button pressed, 0 for IDCANCEL.
INT_PTR ChoiceProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace lz::test
