#include "host/member_table.h"

#include "platform/com/comptr.h"

#include <cstring>

namespace lz::host {

namespace {

std::u16string FoldCase(std::u16string_view name)
{
    std::u16string folded(name);
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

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
        if (FAILED(info->GetFuncDesc(i, &function)) || !function) continue;
        MemberKind kind = MemberKind::Value;
        if (function->invkind == INVOKE_FUNC ||
            (function->invkind == INVOKE_PROPERTYGET && ScriptParameters(*function) > 0))
            kind = MemberKind::Function;
        auto [entry, inserted] = table->kinds_.try_emplace(function->memid, kind);
        if (!inserted) entry->second = Combine(entry->second, kind);
        info->ReleaseFuncDesc(function);
    }
    for (UINT i = 0; i < attributes->cVars; ++i) {
        VARDESC* variable = nullptr;
        if (FAILED(info->GetVarDesc(i, &variable)) || !variable) continue;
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

std::optional<DISPID> MemberTable::KnownId(std::u16string_view name) const
{
    const auto found = ids_.find(FoldCase(name));
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

void MemberTable::RememberId(std::u16string_view name, DISPID member) { ids_.insert_or_assign(FoldCase(name), member); }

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
    const GUID type = attributes->guid;
    info->ReleaseTypeAttr(attributes);
    if (type == GUID_NULL) return MemberTable::FromTypeInfo(info.get());

    if (const auto found = tables_.find(type); found != tables_.end()) return found->second;
    auto table = MemberTable::FromTypeInfo(info.get());
    if (table) tables_.emplace(type, table);
    return table;
}

bool MemberTables::GuidOrder::operator()(const GUID& a, const GUID& b) const
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

} // namespace lz::host
