/*
 * Keeps one site name for the whole process and works it into window captions and bodies.
 * SetRequestingSite stores the name under a lock; the caption and body functions read it under the
 * same lock and return their input unchanged while it is empty. ShownText is independent of that
 * state.
 */
#include "platform/ui/requesting_site.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace lz::ui {
namespace {

// Guards Site() and is not recursive: code that holds it must not call RequestingSite(), which
// locks it again.
std::mutex siteLock;
std::u16string& Site()
{
    // Constructed on first use, so a call made during another file's static initialization still
    // finds a valid string.
    static std::u16string site;
    return site;
}

bool Invisible(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

void AppendEscape(std::u16string& out, char16_t unit)
{
    // Backslash, "u", four digits and the terminator take 7 of the 8 bytes.
    char digits[8];
    std::snprintf(digits, sizeof digits, "\\u%04X", static_cast<unsigned>(unit));
    for (const char* p = digits; *p; ++p) out.push_back(static_cast<char16_t>(*p));
}

} // namespace

void SetRequestingSite(std::u16string_view site)
{
    const std::lock_guard lock(siteLock);
    Site() = site;
}

std::u16string RequestingSite()
{
    const std::lock_guard lock(siteLock);
    return Site();
}

std::u16string CaptionNamingSite(std::u16string_view caption)
{
    const std::lock_guard lock(siteLock);
    if (Site().empty()) return std::u16string(caption);
    return std::u16string(caption) + u" - " + Site();
}

std::u16string TextNamingSite(std::u16string_view text)
{
    // Works on a copy, so the lock is already released while the text is put together.
    const std::u16string site = RequestingSite();
    if (site.empty()) return std::u16string(text);
    const std::u16string shownSite = ShownText(site);
    std::u16string out = LocalePrefersEnglish() ? u"Request from the site " + shownSite + u":"
                                                : u"来自网站 " + shownSite + u" 的请求：";
    out += u"\n\n";
    out += text;
    return out;
}

std::u16string ShownText(std::u16string_view text, bool keepLineBreaks)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A complete surrogate pair is copied whole, and ++i steps over its second half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(unit);
            out.push_back(text[++i]);
            continue;
        }
        // A surrogate that gets here has no partner.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendEscape(out, unit);
            continue;
        }
        if (keepLineBreaks && (unit == u'\n' || unit == u'\t' || (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'))) {
            out.push_back(unit);
            continue;
        }
        if (Invisible(unit))
            AppendEscape(out, unit);
        else
            out.push_back(unit);
    }
    return out;
}

bool LocalePrefersEnglish()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides: LC_ALL=de_DE with LANG=en_US gives
        // false.
        if (value && *value) return value[0] == 'e' && value[1] == 'n';
    }
    return false;
}

} // namespace lz::ui
