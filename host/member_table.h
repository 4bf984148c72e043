// What a script's access to a member means, learnt once per object type from its
// type information: `obj.Name` invokes a property get without parameters at once,
// while a method or a property get with parameters (`coll.Item(1)`) is handed to
// the script as a function to call.
#pragma once

#include "platform/com/interfaces.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace lz::host {

enum class MemberKind {
    Unknown,  // not described: try a get, and hand out a function if that needs arguments
    Value,    // a property read at once
    Function, // a method, or a property get that takes parameters
};

class MemberTable {
public:
    // Empty when the type information cannot be read.
    static std::shared_ptr<MemberTable> FromTypeInfo(ITypeInfo* info);

    MemberKind KindOf(DISPID member) const;
    // Identifiers already resolved, by the name as the script engine holds it, in
    // any letter case; looked up without allocating.
    std::optional<DISPID> KnownId(std::string_view name) const;
    void RememberId(std::string_view name, DISPID member);

private:
    // ASCII letters compare without case; other characters as they are.
    struct FoldedHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::unordered_map<DISPID, MemberKind> kinds_;
    std::unordered_map<std::string, DISPID, FoldedHash, FoldedEqual> ids_;
};

// The tables of the object types a script has met, shared by all their objects.
class MemberTables {
public:
    // Empty when the object offers no type information.
    std::shared_ptr<MemberTable> ForObject(IDispatch* object);
    void Clear() { tables_.clear(); }

private:
    struct GuidOrder {
        bool operator()(const GUID& a, const GUID& b) const;
    };
    std::map<GUID, std::shared_ptr<MemberTable>, GuidOrder> tables_;
};

} // namespace lz::host
