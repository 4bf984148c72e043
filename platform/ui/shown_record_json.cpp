// The JSON line of a recorded box. Texts are written as UTF-8 and keep every
// UTF-16 unit: a surrogate without its partner is escaped rather than replaced.
#include "platform/ui/scripted.h"

#include "platform/base/bstr.h"
#include "platform/ui/messagebox_style.h"
#include "platform/ui/utf16_walk.h"

#include <cstdint>
#include <cstdio>

namespace lz::ui::scripted {

namespace {

void AppendEscape(std::string& out, char32_t unit)
{
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
    out += escape;
}

void AppendString(std::string& out, std::u16string_view text)
{
    out += '"';
    // The callback sees a surrogate pair as one code point and a single surrogate flagged as lone.
    // A return inside it ends that code point, not the string.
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

// Writes the text unescaped, so it must hold no quote, backslash or control character. Kinds,
// button labels, icon names and control ids go this way; other texts belong in the UTF-16
// overload.
void AppendString(std::string& out, std::string_view ascii)
{
    out += '"';
    out += ascii;
    out += '"';
}

void AppendPairs(std::string& out, const std::vector<std::pair<std::u16string, std::u16string>>& pairs)
{
    out += '[';
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The comma goes before every element but the first, so none trails and an empty list
        // gives [].
        if (i) out += ',';
        out += '[';
        AppendString(out, std::u16string_view(pairs[i].first));
        out += ',';
        AppendString(out, std::u16string_view(pairs[i].second));
        out += ']';
    }
    out += ']';
}

// The lowest byte is red, so the bytes are written from low to high: 0x00B99D7E gives 7e, 9d, b9
// and thus "#7e9db9". With the terminator that fills the 8 bytes exactly.
std::string Colour(DWORD color)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return text;
}

// Continues the object RecordJson began and writes its closing brace, so the caller must add
// nothing after it.
void AppendDialog(std::string& out, const ShownRecord& record)
{
    out += ",\"template\":" + std::to_string(record.templateId);
    out += ",\"controls\":[";
    for (std::size_t i = 0; i < record.controls.size(); ++i) {
        if (i) out += ',';
        AppendString(out, std::u16string_view(record.controls[i]));
    }
    out += "],\"edit\":{";
    for (std::size_t i = 0; i < record.edits.size(); ++i) {
        if (i) out += ',';
        // The id is written as a string because JSON object keys must be strings.
        AppendString(out, std::to_string(record.edits[i].first));
        out += ':';
        AppendString(out, std::u16string_view(record.edits[i].second));
    }
    out += "},\"lines\":[";
    for (std::size_t i = 0; i < record.lines.size(); ++i) {
        const PaintedLine& line = record.lines[i];
        if (i) out += ',';
        out += "{\"from\":[" + std::to_string(line.fromX) + "," + std::to_string(line.fromY) + "],\"to\":[" +
               std::to_string(line.toX) + "," + std::to_string(line.toY) + "],\"color\":\"" + Colour(line.color) +
               "\",\"width\":" + std::to_string(line.width) + "}";
    }
    out += "],\"answer\":" + std::to_string(record.answer) + "}";
}

// Like AppendDialog, closes the object itself. The caption appears under the key "title".
void AppendFileDialog(std::string& out, const ShownRecord& record)
{
    out += std::string(",\"wide\":") + (record.wide ? "true" : "false");
    out += ",\"title\":";
    AppendString(out, std::u16string_view(record.caption));
    out += ",\"filter\":";
    AppendPairs(out, record.filter);
    out += ",\"defaultExtension\":";
    AppendString(out, std::u16string_view(record.defaultExtension));
    out += ",\"flags\":" + std::to_string(record.flags);
    out += ",\"initialName\":";
    // The name is stored as UTF-8 and widened here to reach the escaping overload; a quote in a
    // file name would otherwise break the line. The path below needs the same.
    AppendString(out, Utf8ToUtf16(record.initialName));
    out += ",\"bufferSize\":" + std::to_string(record.bufferSize);
    out += ",\"path\":";
    AppendString(out, Utf8ToUtf16(record.path));
    out += ",\"error\":" + std::to_string(record.error) + "}";
}

} // namespace

// The kind decides which keys follow. Each special kind returns from its own branch, and whatever
// is left is written as a message box, so a new kind needs its branch before that point.
std::string RecordJson(const ShownRecord& record)
{
    std::string out = "{\"kind\":";
    AppendString(out, std::string_view(record.kind));
    out += ",\"owner\":";
    // A handle is written as its number, so the responder's own window appears as 1, and a missing
    // owner as JSON null.
    out += record.owner ? std::to_string(reinterpret_cast<std::uintptr_t>(record.owner)) : "null";
    if (record.kind == "dialog") {
        out += ",\"caption\":";
        AppendString(out, std::u16string_view(record.caption));
        AppendDialog(out, record);
        return out;
    }
    if (record.kind == "open" || record.kind == "save") {
        AppendFileDialog(out, record);
        return out;
    }
    if (record.kind == "certificate") {
        out += ",\"title\":";
        AppendString(out, std::u16string_view(record.caption));
        out += ",\"fields\":";
        AppendPairs(out, record.fields);
        out += "}";
        return out;
    }
    out += ",\"caption\":";
    AppendString(out, std::u16string_view(record.caption));
    out += ",\"text\":";
    AppendString(out, std::u16string_view(record.text));
    if (record.kind == "pin") {
        // Left out rather than written empty, so a reader recognizes a prompt without a site by
        // the missing key.
        if (!record.site.empty()) {
            out += ",\"site\":";
            AppendString(out, std::u16string_view(record.site));
        }
        out += ",\"answer\":" + std::to_string(record.answer) + "}";
        return out;
    }

    // The record keeps just the style, so buttons, icon and default are decoded from it again. A
    // style that does not decode falls back to an empty layout and is written with "buttons":[]
    // instead of failing.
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
