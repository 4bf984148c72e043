/*
 * Keeps one site text for the whole process behind a mutex and appends it to captions on request;
 * setting an empty text makes captions pass through unchanged.
 */
#include "platform/ui/requesting_site.h"

#include <mutex>

namespace lz::ui {
namespace {

std::mutex siteLock;
std::u16string& Site()
{
    static std::u16string site;
    return site;
}

} // namespace

void SetRequestingSite(std::u16string_view site)
{
    const std::lock_guard lock(siteLock);
    Site() = site;
}

std::u16string CaptionNamingSite(std::u16string_view caption)
{
    const std::lock_guard lock(siteLock);
    if (Site().empty()) return std::u16string(caption);
    return std::u16string(caption) + u" - " + Site();
}

} // namespace lz::ui
