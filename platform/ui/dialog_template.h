// A dialog template as a module carries it (resource type RT_DIALOG), written by
// dialog_compiler.py from a text description. All numbers little-endian:
//   "LZDT"  u16 version (1)  u16 control count
//   u32 style  u32 extended style  i16 x, y, width, height (dialog units)
//   u16 font size in points  text caption  text font name
//   per control:
//     i16 id (-1: none)  u8 kind (1 button, 2 edit, 3 static)  u8 0
//     u32 style  u32 extended style  i16 x, y, width, height  text
// A text is a u16 count of UTF-16 units followed by the units.
#pragma once

#include "platform/base/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::ui {

enum class ControlKind : std::uint8_t { Button = 1, Edit = 2, Static = 3 };

struct DialogUnitsRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    int id = -1;
    ControlKind kind = ControlKind::Static;
    DWORD style = 0;
    DWORD exStyle = 0;
    DialogUnitsRect place;
    std::u16string text;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    DialogUnitsRect place;
    int pointSize = 0;
    std::u16string caption;
    std::u16string font;
    std::vector<ControlTemplate> controls; // in tab order
};

inline constexpr std::uint16_t kDialogTemplateVersion = 1;

// Empty when the bytes are not a whole template of this version.
LZAPI std::optional<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> bytes);
// The bytes of a template; the generator writes the same.
LZAPI std::vector<BYTE> SerializeDialogTemplate(const DialogTemplate& dialog);

} // namespace lz::ui
