// The regular-expression object: IRegExp with its dispatch part through the
// registered type library, and error records for its scripting caller.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/regexp/RegExp.h"
#include "platform/com/regexp/expression.h"
#include "platform/com/regexp/module_lock.h"

#include <memory>
#include <span>

namespace lz::regexp {

class RegExp : public Implements<IRegExp, ISupportErrorInfo>, public CountedIn<ModuleLockCount> {
public:
    static std::span<const InterfaceEntry<RegExp>> Interfaces();

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IRegExp
    HRESULT STDMETHODCALLTYPE get_Pattern(BSTR* pattern) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Pattern(BSTR pattern) noexcept override;
    HRESULT STDMETHODCALLTYPE get_IgnoreCase(VARIANT_BOOL* ignoreCase) noexcept override;
    HRESULT STDMETHODCALLTYPE put_IgnoreCase(VARIANT_BOOL ignoreCase) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Global(VARIANT_BOOL* global) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Global(VARIANT_BOOL global) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Multiline(VARIANT_BOOL* multiline) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Multiline(VARIANT_BOOL multiline) noexcept override;
    HRESULT STDMETHODCALLTYPE Test(BSTR sourceString, VARIANT_BOOL* matched) noexcept override;
    HRESULT STDMETHODCALLTYPE Replace(BSTR sourceString, VARIANT replaceVar, BSTR* replaced) noexcept override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

protected:
    RegExp() = default;
    ~RegExp() = default;

private:
    // The compiled form of the current pattern and flags, compiled on first use;
    // a failure has posted its error record.
    [[nodiscard]] HRESULT CompiledExpression(const Expression*& expression);
    [[nodiscard]] HRESULT SearchFailure(SearchResult result);
    [[nodiscard]] HRESULT TypeInfo(LCID locale, ComPtr<ITypeInfo>& info);

    Bstr pattern_;
    bool ignoreCase_ = false;
    bool global_ = false;
    bool multiline_ = false;
    std::unique_ptr<Expression> compiled_; // dropped when the pattern or a flag it uses changes
    ComPtr<ITypeInfo> typeInfo_;           // loaded by the first late-bound call
};

} // namespace lz::regexp
