// The contents of a type library file, parsed and checked once, shared by the
// library object and every type-information object made from it.
#pragma once

#include "platform/com/interfaces.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::typelib {

// References to the two interfaces every dual interface starts from; they are
// described by the platform, not by a library file.
constexpr std::int32_t kBaseIUnknown = -1;
constexpr std::int32_t kBaseIDispatch = -2;
constexpr std::int32_t kNoBase = -3; // IUnknown itself
constexpr HREFTYPE kRefIUnknown = 0xFFFFFFF1u;
constexpr HREFTYPE kRefIDispatch = 0xFFFFFFF2u;

// A type as a chain: levels = {VT_PTR, VT_PTR, VT_USERDEFINED} for an interface
// pointer's out parameter; reference names the entry of a VT_USERDEFINED level.
struct TypeSpec {
    std::vector<VARTYPE> levels;
    std::int32_t reference = -1;

    VARTYPE outer() const { return levels.front(); }
    VARTYPE innermost() const { return levels.back(); }
    // The type one pointer level down (the pointee of an out parameter).
    TypeSpec pointee() const { return {{levels.begin() + 1, levels.end()}, reference}; }
};

struct DefaultValue {
    VARTYPE vt = VT_EMPTY; // VT_I4 or VT_BSTR
    LONG number = 0;
    std::u16string text;
};

struct Param {
    std::u16string name;
    TypeSpec type;
    USHORT flags = 0;
    std::optional<DefaultValue> defaultValue;
};

struct Member {
    MEMBERID memid = 0;
    INVOKEKIND invkind = INVOKE_FUNC;
    WORD flags = 0;
    WORD slot = 0; // index in the object's table, counting IUnknown's and IDispatch's
    std::u16string name;
    std::u16string help;
    TypeSpec result;
    std::vector<Param> params;
};

struct EnumValue {
    std::u16string name;
    LONG value = 0;
};

struct ImplType {
    std::int32_t entry = 0;
    INT flags = 0;
};

struct Entry {
    TYPEKIND kind = TKIND_INTERFACE;
    std::u16string name;
    GUID guid{};
    std::u16string help;
    WORD flags = 0;
    std::int32_t base = kBaseIUnknown;   // interfaces
    std::vector<Member> ownMembers;      // interfaces: own members only
    std::vector<const Member*> functions; // interfaces: the base's members first
    bool dispatch = false;               // interfaces: derived from IDispatch
    std::vector<EnumValue> values;       // enumerations
    std::vector<ImplType> implTypes;     // coclasses
};

struct Library {
    GUID guid{};
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    WORD flags = 0;
    std::u16string name;
    std::u16string help;
    std::vector<Entry> entries;
    // The platform's own IUnknown and IDispatch, answered for base references.
    Entry unknownEntry;
    Entry dispatchEntry;

    const Entry* EntryOfReference(HREFTYPE reference) const;
    std::optional<std::int32_t> IndexOfGuid(REFGUID guid) const;
};

// Null when the bytes are not a well-formed library.
std::shared_ptr<const Library> ParseTypeLibrary(std::span<const unsigned char> bytes);

} // namespace lz::typelib
