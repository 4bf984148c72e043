/*
 * Converts dialog templates between their little-endian byte form and DialogTemplate. Parsing
 * checks the magic and version, then reads the header and the controls in a fixed order through
 * Reader; serializing emits the same order through Writer. The two sequences mirror each other
 * field by field, so a change to one needs the same change in the other and a new format version.
 */
#include "platform/ui/dialog_template.h"

#include <cstring>

namespace lz::ui {

namespace {

constexpr BYTE kMagic[4] = {'L', 'Z', 'D', 'T'};

// Failure is sticky: after one read past the end, each further read returns zero or an empty text.
// The parser can therefore read many fields and test Ok() afterwards.
class Reader {
public:
    explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }
    bool AtEnd() const { return offset_ == bytes_.size(); }

    std::uint32_t Unsigned(std::size_t width)
    {
        // The offset never passes the size, so the subtraction cannot wrap.
        if (!ok_ || bytes_.size() - offset_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint32_t value = 0;
        // The lowest byte comes first: 0x34, 0x12 gives 0x1234.
        for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(bytes_[offset_ + i]) << (8 * i);
        offset_ += width;
        return value;
    }
    // Going through int16_t restores the sign, so 0xFFFF becomes -1, the id of a control without
    // one.
    int Short() { return static_cast<std::int16_t>(Unsigned(2)); }
    DialogUnitsRect Place()
    {
        DialogUnitsRect place;
        place.x = Short();
        place.y = Short();
        place.width = Short();
        place.height = Short();
        return place;
    }
    std::u16string Text()
    {
        const std::size_t count = Unsigned(2);
        // Checked before the string is allocated, so a damaged count cannot ask for more than the
        // input holds. Five bytes left have room for two units.
        if (!ok_ || (bytes_.size() - offset_) / 2 < count) {
            ok_ = false;
            return {};
        }
        std::u16string text(count, u'\0');
        for (auto& unit : text) unit = static_cast<char16_t>(Unsigned(2));
        return text;
    }

private:
    std::span<const BYTE> bytes_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    void Unsigned(std::uint32_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
    // Values outside the 16-bit range lose their upper bits; -1 is stored as 0xFFFF.
    void Short(int value) { Unsigned(static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2); }
    void Place(const DialogUnitsRect& place)
    {
        Short(place.x);
        Short(place.y);
        Short(place.width);
        Short(place.height);
    }
    void Text(const std::u16string& text)
    {
        // The length field has 16 bits, so a longer text is cut to 65535 units.
        const std::size_t count = std::min<std::size_t>(text.size(), 0xFFFF);
        Unsigned(static_cast<std::uint32_t>(count), 2);
        for (std::size_t i = 0; i < count; ++i) Unsigned(text[i], 2);
    }
    std::vector<BYTE> Take() { return std::move(bytes_); }

private:
    std::vector<BYTE> bytes_;
};

} // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> bytes)
{
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    Reader in(bytes.subspan(sizeof kMagic));
    // Input that ends before the version reads as 0 and is refused here as well.
    if (in.Unsigned(2) != kDialogTemplateVersion) return std::nullopt;
    const std::size_t count = in.Unsigned(2);

    DialogTemplate dialog;
    dialog.style = in.Unsigned(4);
    dialog.exStyle = in.Unsigned(4);
    dialog.place = in.Place();
    dialog.pointSize = static_cast<int>(in.Unsigned(2));
    dialog.caption = in.Text();
    dialog.font = in.Text();
    // Testing Ok() stops the loop at the first cut-off control instead of running through the
    // whole claimed count.
    for (std::size_t i = 0; i < count && in.Ok(); ++i) {
        ControlTemplate control;
        control.id = in.Short();
        const auto kind = in.Unsigned(1);
        in.Unsigned(1);
        // Tested before the cast so that only the three declared kinds reach the enum; a read past
        // the end gives 0 and fails here too.
        if (kind < 1 || kind > 3) return std::nullopt;
        control.kind = static_cast<ControlKind>(kind);
        control.style = in.Unsigned(4);
        control.exStyle = in.Unsigned(4);
        control.place = in.Place();
        control.text = in.Text();
        dialog.controls.push_back(std::move(control));
    }
    // Left-over bytes are an error too: the declared controls must use up the input exactly.
    if (!in.Ok() || !in.AtEnd()) return std::nullopt;
    return dialog;
}

std::vector<BYTE> SerializeDialogTemplate(const DialogTemplate& dialog)
{
    Writer out;
    for (const BYTE b : kMagic) out.Unsigned(b, 1);
    out.Unsigned(kDialogTemplateVersion, 2);
    out.Unsigned(static_cast<std::uint32_t>(dialog.controls.size()), 2);
    out.Unsigned(dialog.style, 4);
    out.Unsigned(dialog.exStyle, 4);
    out.Place(dialog.place);
    out.Unsigned(static_cast<std::uint32_t>(dialog.pointSize), 2);
    out.Text(dialog.caption);
    out.Text(dialog.font);
    for (const auto& control : dialog.controls) {
        out.Short(control.id);
        out.Unsigned(static_cast<std::uint32_t>(control.kind), 1);
        // The filler byte that the parser reads and ignores.
        out.Unsigned(0, 1);
        out.Unsigned(control.style, 4);
        out.Unsigned(control.exStyle, 4);
        out.Place(control.place);
        out.Text(control.text);
    }
    return out.Take();
}

} // namespace lz::ui
