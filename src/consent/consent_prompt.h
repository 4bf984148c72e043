// The two message boxes of the host guard: the yes/no consent prompt and the
// warning that the certificate stores could be opened only read-only.
#pragma once

#include "platform/ui/window.h"

#include <string>

namespace lz {

// The caption of every prompt and notice of the host guard.
inline constexpr char16_t kPromptCaption[] = u"证书助手";

// The warning shown when the stores could be opened only read-only.
inline constexpr char16_t kAccessDeniedText[] =
    u"当前IE安全设置拒绝访问您的计算机上的证书,\n请将当前网站加入IE浏览器的可信站点,然后重新尝试.";

// Failed: the box was not shown; the thread's last error says why.
enum class ConsentAnswer { Yes, No, Failed };

// Asks with Yes and No (No the default), no icon. The owner is OwnerWindow or
// the raw foreground window, as the prompt's catalogue row says.
ConsentAnswer ConsentPrompt(HWND owner, const std::u16string& text);

// The read-only warning, owned by the raw foreground window whatever process it
// belongs to; returns when the user closes it.
void AccessDeniedNotice();

} // namespace lz
