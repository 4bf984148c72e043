// The site on whose behalf a host process works (the browser bridge serves one site
// per process). Every window the platform shows then names it, so the user always
// knows who asks; text a page supplied is shown only in an escaped form.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>

namespace lz::ui {

LZAPI void SetRequestingSite(std::u16string_view site);
// The site, empty when the process works for no site.
LZAPI std::u16string RequestingSite();
// The caption as shown: unchanged without a site, else "caption - site".
LZAPI std::u16string CaptionNamingSite(std::u16string_view caption);
// A window's body as shown: unchanged without a site, else a line naming the site
// (in the locale's language), a blank line, then the text. A caption alone is not
// enough: without a window manager nobody sees it.
LZAPI std::u16string TextNamingSite(std::u16string_view text);

// Page-supplied text as a prompt may show it: control characters (C0, DEL, C1),
// bidirectional marks, embeddings, overrides and isolates, zero-width characters,
// line and paragraph separators and unpaired surrogates each become a visible
// "\uXXXX", so that no such text can break a prompt's lines, reorder it or fake
// a line of the prompt's own. With keepLineBreaks, line feeds (and CR LF pairs)
// and tabs stay as they are, for a framed multi-line field.
LZAPI std::u16string ShownText(std::u16string_view text, bool keepLineBreaks = false);

// Whether the user's locale asks for English (LC_ALL, else LC_MESSAGES, else
// LANG, beginning with "en"); windows of our own are otherwise in Chinese.
LZAPI bool LocalePrefersEnglish();

} // namespace lz::ui
