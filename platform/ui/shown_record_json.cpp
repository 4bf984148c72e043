// The JSON line of a recorded box. Texts are written as UTF-8 and keep every
// UTF-16 unit: a surrogate without its partner is escaped rather than replaced.
#include "platform/ui/scripted.h"

#include "platform/ui/messagebox_style.h"
#include "platform/ui/utf16_walk.h"

#include <cstdint>
#include <cstdio>

namespace lz::ui::scripted {

namespace {

void AppendEscape(std::string& out, char32_t unit)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
    out += escape;
}

void AppendString(std::string& out, std::u16string_view text)
{
    out += '"';
    ForEachCodePoint(text, [&](char32_t cp, bool lone) {
        switch (cp) {
        case u'"': out += "\\\""; return;
        case u'\\': out += "\\\\"; return;
        case u'\n': out += "\\n"; return;
        case u'\r': out += "\\r"; return;
        case u'\t': out += "\\t"; return;
        default: break;
        }
        // Line and paragraph separators too, so that a line stays a line for a
        // JavaScript reader.
        if (lone || cp < 0x20 || cp == 0x2028 || cp == 0x2029) AppendEscape(out, cp);
        else AppendUtf8(out, cp);
    });
    out += '"';
}

void AppendString(std::string& out, std::string_view ascii)
{
    out += '"';
    out += ascii;
    out += '"';
}

} // namespace

std::string RecordJson(const ShownRecord& record)
{
    std::string out = "{\"kind\":";
    AppendString(out, std::string_view(record.kind));
    out += ",\"owner\":";
    out += record.owner ? std::to_string(reinterpret_cast<std::uintptr_t>(record.owner)) : "null";
    out += ",\"caption\":";
    AppendString(out, std::u16string_view(record.caption));
    out += ",\"text\":";
    AppendString(out, std::u16string_view(record.text));

    const auto layout = DecodeMessageBoxStyle(record.style).value_or(MessageBoxLayout{});
    out += ",\"buttons\":[";
    for (std::size_t i = 0; i < layout.buttonCount; ++i) {
        if (i) out += ',';
        AppendString(out, AnswerLabel(layout.buttons[i]));
    }
    out += "],\"icon\":";
    AppendString(out, IconName(layout.icon));
    out += ",\"defaultButton\":";
    AppendString(out, AnswerLabel(layout.defaultAnswer));
    out += ",\"style\":" + std::to_string(record.style);
    out += ",\"answer\":" + std::to_string(record.answer) + "}";
    return out;
}

} // namespace lz::ui::scripted
