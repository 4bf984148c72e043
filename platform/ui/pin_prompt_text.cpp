#include "platform/ui/backend.h"
#include "platform/ui/requesting_site.h"

namespace lz::ui {

std::u16string PinPromptText(const PinRequest& request)
{
    const std::u16string token = ShownText(request.token);
    // Without a site the locale is not consulted: this wording is in English everywhere.
    if (request.site.empty()) {
        std::u16string text = u"The program \"" + ShownText(request.program) + u"\" wants to use a key on the token \"" +
                              token + u"\".\nEnter the token's PIN:";
        if (request.finalTry)
            text += u"\n(Last try: one more wrong PIN blocks it.)";
        else if (request.countLow)
            text += u"\n(An earlier PIN was wrong.)";
        return text;
    }
    // A page's user must see which site is about to use the token, not which program carries it.
    const std::u16string site = ShownText(request.site);
    if (LocalePrefersEnglish()) {
        std::u16string text = u"The site " + site + u" wants to use a key on the token \"" + token +
                              u"\".\nEnter the token's PIN:";
        if (request.finalTry)
            text += u"\n(Last try: one more wrong PIN blocks it.)";
        else if (request.countLow)
            text += u"\n(An earlier PIN was wrong.)";
        return text;
    }
    std::u16string text = u"网站 " + site + u" 要使用令牌“" + token + u"”上的密钥。\n请输入令牌的 PIN：";
    if (request.finalTry)
        text += u"\n（最后一次尝试：再输错一次，PIN 将被锁定。）";
    else if (request.countLow)
        text += u"\n（之前输入的 PIN 不正确。）";
    return text;
}

} // namespace lz::ui
