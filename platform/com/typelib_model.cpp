/*
 * Turns the bytes of a type library into a Library that is not changed afterwards, or into null.
 * ParseTypeLibrary reads the header and then each entry in stream order through one bounds-checked
 * Reader, and Link afterwards resolves the references between entries. Linking has to wait until
 * all entries are read, because an entry may refer to a later one and the function lists hold
 * pointers into the finished vectors. Errors at any depth are thrown as Malformed and become null
 * at the top, so no caller sees a half-built library.
 */
#include "platform/com/typelib_model.h"

#include "platform/base/bstr.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace lz::typelib {
namespace {

constexpr char kMagic[4] = {'L', 'Z', 'T', 'L'};
constexpr WORD kFormatVersion = 1;
// IUnknown's three slots and IDispatch's own four, so the first member added by a dispatch
// interface sits in slot 7.
constexpr SHORT kSlotsIDispatch = 7;
constexpr SHORT kSlotsIUnknown = 3;
// A type chain longer than this is not something a description can spell.
constexpr std::size_t kMaxTypeLevels = 8;

// Lets the nested readers give up from any depth. ParseTypeLibrary catches it, so it does not
// leave this file.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A forward-only cursor over bytes it does not own; the spans from take point into the caller's
// buffer. position_ never exceeds the size, which keeps the subtraction in take from wrapping.
class Reader {
public:
    explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::span<const unsigned char> take(std::size_t count)
    {
        // Compares with what is left instead of adding count to the position, since that sum could
        // overflow for a huge length.
        if (count > bytes_.size() - position_) throw Malformed("truncated");
        auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16()
    {
        auto b = take(2);
        // Numbers are little-endian and built byte by byte, so host byte order and alignment do
        // not matter: 34 12 reads as 0x1234.
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t u32()
    {
        auto b = take(4);
        // Each byte is widened to unsigned before the shift; as a signed int, a top byte of 0x80
        // or more would be shifted into the sign bit.
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::u16string text()
    {
        // The length counts UTF-8 bytes, not characters, and take checks it before any text is
        // converted.
        const std::uint32_t length = u32();
        auto b = take(length);
        return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    GUID guid()
    {
        GUID g{};
        g.Data1 = u32();
        g.Data2 = u16();
        g.Data3 = u16();
        auto b = take(8);
        std::memcpy(g.Data4, b.data(), 8);
        return g;
    }
    bool atEnd() const { return position_ == bytes_.size(); }

private:
    std::span<const unsigned char> bytes_;
    std::size_t position_ = 0;
};

// Reads levels up to and including the first that is not VT_PTR, so levels is never empty and
// outer and innermost always have an element. VT_PTR, VT_PTR, VT_USERDEFINED gives three levels,
// followed by the entry index.
TypeSpec ReadType(Reader& in)
{
    TypeSpec type;
    for (;;) {
        // Tested before each read, so at most seven pointers and one final type fit; an eighth
        // pointer fails on the next pass.
        if (type.levels.size() == kMaxTypeLevels) throw Malformed("type too deep");
        const VARTYPE vt = in.u16();
        type.levels.push_back(vt);
        if (vt == VT_PTR) continue;
        if (vt == VT_USERDEFINED) type.reference = in.i32();
        return type;
    }
}

void ReadInterface(Reader& in, Entry& entry)
{
    entry.base = in.i32();
    const WORD count = in.u16();
    entry.ownMembers.resize(count);
    for (Member& m : entry.ownMembers) {
        m.memid = in.i32();
        m.invkind = static_cast<INVOKEKIND>(in.u8());
        // The cast accepts any byte, so the value is checked against the four single kinds. A
        // combination such as 3, a function and a property get at once, is refused.
        if (m.invkind != INVOKE_FUNC && m.invkind != INVOKE_PROPERTYGET && m.invkind != INVOKE_PROPERTYPUT &&
            m.invkind != INVOKE_PROPERTYPUTREF)
            throw Malformed("invoke kind");
        m.flags = in.u16();
        m.slot = in.u16();
        m.name = in.text();
        m.help = in.text();
        m.result = ReadType(in);
        m.params.resize(in.u8());
        for (Param& p : m.params) {
            p.name = in.text();
            p.type = ReadType(in);
            p.flags = in.u16();
            // The default is present in the stream only when the flag is set. Reading it in any
            // other case would shift everything that follows.
            if (p.flags & PARAMFLAG_FHASDEFAULT) {
                DefaultValue value;
                value.vt = in.u16();
                if (value.vt == VT_I4)
                    value.number = in.i32();
                else if (value.vt == VT_BSTR)
                    value.text = in.text();
                else
                    throw Malformed("default value type");
                p.defaultValue = std::move(value);
            }
        }
    }
}

void ReadEntry(Reader& in, Entry& entry)
{
    entry.kind = static_cast<TYPEKIND>(in.u8());
    entry.name = in.text();
    entry.guid = in.guid();
    entry.help = in.text();
    entry.flags = in.u16();
    switch (entry.kind) {
    case TKIND_INTERFACE:
    case TKIND_DISPATCH:
        ReadInterface(in, entry);
        break;
    case TKIND_ENUM:
        entry.values.resize(in.u16());
        for (EnumValue& v : entry.values) {
            v.name = in.text();
            v.value = in.i32();
        }
        break;
    case TKIND_COCLASS:
        entry.implTypes.resize(in.u16());
        for (ImplType& t : entry.implTypes) {
            t.entry = in.i32();
            t.flags = in.u16();
        }
        break;
    default:
        // The length of an unknown kind's data cannot be known, so the entry cannot be skipped and
        // the whole library is refused.
        throw Malformed("entry kind");
    }
}

bool IsInterface(const Entry& e) { return e.kind == TKIND_INTERFACE || e.kind == TKIND_DISPATCH; }

// Looking at the innermost level is enough, because ReadType lets only VT_PTR stand above it. The
// target must be an interface or an enumeration, never a coclass.
void CheckType(const Library& lib, const TypeSpec& type)
{
    if (type.innermost() != VT_USERDEFINED) return;
    if (type.reference < 0 || static_cast<std::size_t>(type.reference) >= lib.entries.size())
        throw Malformed("type reference");
    const Entry& target = lib.entries[static_cast<std::size_t>(type.reference)];
    if (!IsInterface(target) && target.kind != TKIND_ENUM) throw Malformed("type reference kind");
}

// Lays out every interface's functions (base chain first) and checks that the
// references, chains and slots hold together, so that dispatch can trust them.
void Link(Library& lib)
{
    const std::size_t count = lib.entries.size();
    for (Entry& e : lib.entries) {
        if (e.kind == TKIND_COCLASS) {
            for (const ImplType& t : e.implTypes)
                if (t.entry < 0 || static_cast<std::size_t>(t.entry) >= count ||
                    !IsInterface(lib.entries[static_cast<std::size_t>(t.entry)]))
                    throw Malformed("coclass interface");
        }
        if (!IsInterface(e)) continue;
        // Runs from the interface itself towards its root. A base of zero or more is an entry
        // index; a negative one ends the walk.
        std::vector<const Entry*> chain{&e};
        std::int32_t base = e.base;
        while (base >= 0) {
            if (static_cast<std::size_t>(base) >= count) throw Malformed("base reference");
            const Entry* next = &lib.entries[static_cast<std::size_t>(base)];
            // The length test stops circular bases. With two entries based on each other the chain
            // grows to three, which exceeds the count of two, and the next step throws.
            if (!IsInterface(*next) || chain.size() > count) throw Malformed("base chain");
            chain.push_back(next);
            base = next->base;
        }
        if (base != kBaseIUnknown && base != kBaseIDispatch) throw Malformed("root interface");
        e.dispatch = base == kBaseIDispatch;
        SHORT slot = e.dispatch ? kSlotsIDispatch : kSlotsIUnknown;
        // Walks the chain backwards so that the base's members come first, and slots must run
        // without a gap. Two members on an IDispatch base take 7 and 8, and a derived interface's
        // first own member must then say 9.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (const Member& m : (*it)->ownMembers) {
                if (m.slot != slot++) throw Malformed("slot order");
                // Points into the owning entry's ownMembers. After linking, neither that vector
                // nor entries may be resized, and a copied Library would still point into the
                // first one.
                e.functions.push_back(&m);
            }
        // Inherited members are left out because they are checked when the loop reaches their own
        // entry.
        for (const Member& m : e.ownMembers) {
            CheckType(lib, m.result);
            for (const Param& p : m.params) CheckType(lib, p.type);
        }
    }
}

Entry BuiltinInterface(const char16_t* name, REFGUID iid, std::int32_t base)
{
    Entry e;
    e.kind = TKIND_INTERFACE;
    e.name = name;
    e.guid = iid;
    e.base = base;
    e.flags = TYPEFLAG_FOLEAUTOMATION;
    return e;
}

} // namespace

const Entry* Library::EntryOfReference(HREFTYPE reference) const
{
    // The two reserved references are compared before the value is used as an index. The returned
    // pointer is valid as long as the library.
    if (reference == kRefIUnknown) return &unknownEntry;
    if (reference == kRefIDispatch) return &dispatchEntry;
    if (reference < entries.size()) return &entries[reference];
    return nullptr;
}

// A linear search in which the first match wins; enumerations are skipped even if their GUID is
// equal.
std::optional<std::int32_t> Library::IndexOfGuid(REFGUID wanted) const
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].guid == wanted && entries[i].kind != TKIND_ENUM) return static_cast<std::int32_t>(i);
    return std::nullopt;
}

std::shared_ptr<const Library> ParseTypeLibrary(std::span<const unsigned char> bytes)
{
    try {
        Reader in(bytes);
        auto magic = in.take(4);
        if (std::memcmp(magic.data(), kMagic, 4) != 0) return nullptr;
        if (in.u16() != kFormatVersion) return nullptr;
        (void)in.u16();
        auto lib = std::make_shared<Library>();
        lib->guid = in.guid();
        lib->major = in.u16();
        lib->minor = in.u16();
        lib->lcid = in.u32();
        lib->flags = in.u16();
        lib->name = in.text();
        lib->help = in.text();
        const std::uint32_t count = in.u32();
        // An entry takes far more than one byte, so a count above the file size is impossible.
        // Refusing it here avoids a huge allocation in resize.
        if (count > bytes.size()) throw Malformed("entry count");
        lib->entries.resize(count);
        for (Entry& e : lib->entries) ReadEntry(in, e);
        // Leftover bytes mean that the lengths and the content disagree, so they are refused too.
        if (!in.atEnd()) throw Malformed("trailing bytes");
        lib->unknownEntry = BuiltinInterface(u"IUnknown", IID_IUnknown, kNoBase);
        lib->dispatchEntry = BuiltinInterface(u"IDispatch", IID_IDispatch, kBaseIUnknown);
        // Runs on the library in its final place, with entries at their final size, because it
        // stores pointers into them.
        Link(*lib);
        return lib;
    } catch (const Malformed&) {
        return nullptr;
    } catch (...) {
        return nullptr; // out of memory, or text that is not UTF-8
    }
}

} // namespace lz::typelib
