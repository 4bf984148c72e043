// Page-supplied text in prompts: what could break, reorder or fake a prompt's lines
// is shown escaped; ordinary text, Chinese and emoji stay as they are.
#include "platform/ui/backend.h"
#include "platform/ui/requesting_site.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// One text with its two expected forms: shown has line breaks and tabs escaped, shownKeepingLines
// is for calls that pass true as the second argument.
struct Case {
    std::u16string given;
    std::u16string shown;
    std::u16string shownKeepingLines;
};

TEST(ShownText, EscapesWhatCouldFakeAPrompt)
{
    const Case cases[] = {
        {u"C=CN, CN=Alice 张三 😀", u"C=CN, CN=Alice 张三 😀", u"C=CN, CN=Alice 张三 😀"},
        {u"a\nb\r\nc\td", u"a\\u000Ab\\u000D\\u000Ac\\u0009d", u"a\nb\r\nc\td"},
        {u"x\ry", u"x\\u000Dy", u"x\\u000Dy"},
        {u"\a[System]", u"\\u0007[System]", u"\\u0007[System]"},
        {u"file\u202Etxt.exe", u"file\\u202Etxt.exe", u"file\\u202Etxt.exe"},
        {u"\u2066a\u2069\u200Fb\u061C\uFEFF\u200B", u"\\u2066a\\u2069\\u200Fb\\u061C\\uFEFF\\u200B",
         u"\\u2066a\\u2069\\u200Fb\\u061C\\uFEFF\\u200B"},
        {u"l\u2028m\u2029n\u0085\u007F", u"l\\u2028m\\u2029n\\u0085\\u007F", u"l\\u2028m\\u2029n\\u0085\\u007F"},
        {std::u16string(u"a") + char16_t(0xD83D) + u"b" + char16_t(0xDE00), u"a\\uD83Db\\uDE00", u"a\\uD83Db\\uDE00"},
        {std::u16string(1, u'\0') + u"z", u"\\u0000z", u"\\u0000z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lz::ui::ShownText(c.given), c.shown);
        EXPECT_EQ(lz::ui::ShownText(c.given, true), c.shownKeepingLines);
    }
}

TEST(ShownText, TheRequestingSiteIsReadBack)
{
    lz::ui::SetRequestingSite(u"https://bank.example");
    EXPECT_EQ(lz::ui::RequestingSite(), u"https://bank.example");
    // An empty string clears the site, which also keeps it out of the tests that run later in this
    // process.
    lz::ui::SetRequestingSite(u"");
    EXPECT_TRUE(lz::ui::RequestingSite().empty());
}

TEST(ShownText, TheLocaleChoosesEnglishOrChinese)
{
    // LC_ALL goes before LC_MESSAGES, and that before LANG. An empty value counts as unset, so the
    // last row falls through to "en" and is English; with none of the three set, the choice is
    // Chinese.
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        bool english;
    } cases[] = {
        {nullptr, nullptr, "en_GB.UTF-8", true}, {nullptr, nullptr, "zh_CN.UTF-8", false},
        {"zh_CN.UTF-8", nullptr, "en_US.UTF-8", false}, {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", true},
        {nullptr, nullptr, nullptr, false}, {"", "", "en", true},
    };
    for (const auto& c : cases) {
        // All three variables are set or removed for each row, so no value from the row before can
        // decide this one.
        for (const auto& [name, value] : {std::pair{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}}) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        EXPECT_EQ(lz::ui::LocalePrefersEnglish(), c.english) << (c.lang ? c.lang : "(none)");
    }
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST(PinPromptText, NamesTheSiteInTheLocalesLanguageElseTheProgram)
{
    // Without a site the prompt names the program and is English even under zh_CN; with a site it
    // follows the locale. countLow and finalTry each add a last line in parentheses. The line
    // break in the token's name and the U+202E in a site must come out escaped, so that neither
    // can disturb the prompt's own lines.
    const struct {
        const char* lang;
        std::u16string site;
        bool countLow;
        bool finalTry;
        std::u16string text;
    } cases[] = {
        {"zh_CN.UTF-8", u"", false, false,
         u"The program \"lzbridge\" wants to use a key on the token \"Card\\u000A\".\nEnter the token's PIN:"},
        {"en_US.UTF-8", u"https://bank.example", true, false,
         u"The site https://bank.example wants to use a key on the token \"Card\\u000A\".\nEnter the token's PIN:"
         u"\n(An earlier PIN was wrong.)"},
        {"zh_CN.UTF-8", u"https://bank.example\u202E", false, true,
         u"网站 https://bank.example\\u202E 要使用令牌“Card\\u000A”上的密钥。\n请输入令牌的 PIN："
         u"\n（最后一次尝试：再输错一次，PIN 将被锁定。）"},
    };
    for (const auto& c : cases) {
        setenv("LANG", c.lang, 1);
        lz::ui::PinRequest request;
        request.token = u"Card\n";
        request.program = u"lzbridge";
        request.site = c.site;
        request.countLow = c.countLow;
        request.finalTry = c.finalTry;
        EXPECT_EQ(lz::ui::PinPromptText(request), c.text) << c.lang;
    }
    unsetenv("LANG");
}

} // namespace
