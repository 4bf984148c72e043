// The site on whose behalf a host process works (the browser bridge serves one site
// per process). Every window the platform shows then names it in its caption, so the
// user always knows who asks.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>

namespace lz::ui {

LZAPI void SetRequestingSite(std::u16string_view site);
// The caption as shown: unchanged without a site, else "caption - site".
LZAPI std::u16string CaptionNamingSite(std::u16string_view caption);

} // namespace lz::ui
