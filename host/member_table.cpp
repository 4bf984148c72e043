/*
 * Learns from type information whether a member is read at once or handed out as a function, and
 * caches resolved member names. MemberTables finds or builds a MemberTable for an object's type
 * GUID, and objects of that type share it. Kinds are filled in once while the table is built,
 * whereas name identifiers are added later through RememberId. A null table means the type could
 * not be described.
 */
#include "host/member_table.h"

#include "platform/com/comptr.h"

#include <cstring>

namespace lz::host {

namespace {

// Works on ASCII alone, whatever the locale. Hash and comparison must both use it, or names equal
// but for case would land in different buckets.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Parameters the script passes: the result and the locale slot are not among them.
int ScriptParameters(const FUNCDESC& function)
{
    int count = 0;
    for (SHORT i = 0; i < function.cParams; ++i) {
        const USHORT flags = function.lprgelemdescParam[i].paramdesc.wParamFlags;
        if (!(flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID))) ++count;
    }
    return count;
}

// Function wins in either order, so a property with an indexed get and a put stays callable
// whichever is described first.
MemberKind Combine(MemberKind known, MemberKind added)
{
    return known == MemberKind::Function || added == MemberKind::Function ? MemberKind::Function : MemberKind::Value;
}

} // namespace

std::shared_ptr<MemberTable> MemberTable::FromTypeInfo(ITypeInfo* info)
{
    TYPEATTR* attributes = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attributes)) || !attributes) return nullptr;
    auto table = std::make_shared<MemberTable>();
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        // A description that cannot be read is skipped, and KindOf then reports that member as
        // Unknown unless another entry describes it.
        if (FAILED(info->GetFuncDesc(i, &function)) || !function) continue;
        MemberKind kind = MemberKind::Value;
        if (function->invkind == INVOKE_FUNC ||
            (function->invkind == INVOKE_PROPERTYGET && ScriptParameters(*function) > 0))
            kind = MemberKind::Function;
        // A property's get and put share one memid, so the same key can come up more than once.
        // For Item(index), the get gives Function and the put gives Value, which combine to
        // Function.
        auto [entry, inserted] = table->kinds_.try_emplace(function->memid, kind);
        if (!inserted) entry->second = Combine(entry->second, kind);
        info->ReleaseFuncDesc(function);
    }
    for (UINT i = 0; i < attributes->cVars; ++i) {
        VARDESC* variable = nullptr;
        if (FAILED(info->GetVarDesc(i, &variable)) || !variable) continue;
        // try_emplace leaves a kind already learnt from a function untouched.
        table->kinds_.try_emplace(variable->memid, MemberKind::Value);
        info->ReleaseVarDesc(variable);
    }
    info->ReleaseTypeAttr(attributes);
    return table;
}

MemberKind MemberTable::KindOf(DISPID member) const
{
    const auto found = kinds_.find(member);
    return found == kinds_.end() ? MemberKind::Unknown : found->second;
}

std::optional<DISPID> MemberTable::KnownId(std::string_view name) const
{
    const auto found = ids_.find(name);
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

// A name differing only in case hits the existing entry: after "Name", remembering "NAME" replaces
// the identifier and keeps the first spelling as key.
void MemberTable::RememberId(std::string_view name, DISPID member) { ids_.insert_or_assign(std::string(name), member); }

std::size_t MemberTable::FoldedHash::operator()(std::string_view name) const
{
    std::size_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(Folded(c))) * 1099511628211ull;
    return hash;
}

bool MemberTable::FoldedEqual::operator()(std::string_view a, std::string_view b) const
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Folded(a[i]) != Folded(b[i])) return false;
    return true;
}

std::shared_ptr<MemberTable> MemberTables::ForObject(IDispatch* object)
{
    // Asking the type first keeps one table per type; objects whose type has no
    // identifier get a table of their own.
    UINT count = 0;
    if (FAILED(object->GetTypeInfoCount(&count)) || count == 0) return nullptr;
    ComPtr<ITypeInfo> info;
    if (FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.out())) || !info) return nullptr;
    TYPEATTR* attributes = nullptr;
    if (FAILED(info->GetTypeAttr(&attributes)) || !attributes) return nullptr;
    // The GUID is copied because the attributes are gone after ReleaseTypeAttr.
    const GUID type = attributes->guid;
    info->ReleaseTypeAttr(attributes);
    // Types without an identifier would all share the key GUID_NULL and so receive each other's
    // members; their tables are therefore not cached.
    if (type == GUID_NULL) return MemberTable::FromTypeInfo(info.get());

    if (const auto found = tables_.find(type); found != tables_.end()) return found->second;
    auto table = MemberTable::FromTypeInfo(info.get());
    // A failed read is not stored, so the next object of this type tries again.
    if (table) tables_.emplace(type, table);
    return table;
}

// The byte order has no meaning of its own; the map only needs it to be consistent, with equal
// GUIDs comparing as equal.
bool MemberTables::GuidOrder::operator()(const GUID& a, const GUID& b) const
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

} // namespace lz::host
