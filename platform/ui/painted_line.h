// A line that a dialog procedure drew while painting, in client pixels.
#pragma once

#include "platform/base/types.h"

namespace lz::ui {

struct PaintedLine {
    int fromX = 0;
    int fromY = 0;
    int toX = 0;
    int toY = 0;
    DWORD color = 0; // 0x00BBGGRR
    int width = 1;
    bool operator==(const PaintedLine&) const = default;
};

} // namespace lz::ui
