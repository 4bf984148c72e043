#include "src/consent/consent_prompt.h"

#include "platform/ui/messagebox.h"

namespace lz {

ConsentAnswer ConsentPrompt(HWND owner, const std::u16string& text)
{
    // No is the default: a stray Enter grants nothing.
    switch (MessageBoxW(owner, text.c_str(), kPromptCaption, MB_YESNO | MB_DEFBUTTON2)) {
    case IDYES: return ConsentAnswer::Yes;
    case IDNO: return ConsentAnswer::No;
    default: return ConsentAnswer::Failed;
    }
}

void AccessDeniedNotice()
{
    static_cast<void>(MessageBoxW(GetForegroundWindow(), kAccessDeniedText, kPromptCaption, MB_ICONWARNING));
}

} // namespace lz
