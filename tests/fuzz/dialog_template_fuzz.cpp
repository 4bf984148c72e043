// Dialog templates as a module's resource holds them: parsed, and a parsed one
// written back and parsed again to the same template.
#include "platform/ui/dialog_template.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parsed = lz::ui::ParseDialogTemplate(std::span<const BYTE>(data, size));
    if (!parsed) return 0;
    const std::vector<BYTE> written = lz::ui::SerializeDialogTemplate(*parsed);
    const auto again = lz::ui::ParseDialogTemplate(written);
    if (!again || lz::ui::SerializeDialogTemplate(*again) != written) std::abort();
    return 0;
}
