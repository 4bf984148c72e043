/*
 * Implements a scripting object that tests and rewrites texts with one regular expression. The
 * property setters store the pattern and flags and drop the compiled form when something it
 * depends on changes; CompiledExpression builds it again at the next Test or Replace. Both convert
 * the caller's UTF-16 text to UTF-8 through SubjectText and search that, and Replace maps the byte
 * offsets back to UTF-16 so that its output is cut from the original text. Late-bound calls reach
 * the same methods through the type info that TypeInfo loads once and keeps.
 */
#include "platform/com/regexp/regexp.h"

#include "platform/base/member_guard.h"
#include "platform/com/regexp/error_record.h"
#include "platform/com/regexp/replacement.h"
#include "platform/com/regexp/subject_text.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"

#include <new>
#include <string>
#include <vector>

namespace lz::regexp {
namespace {

VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// A null BSTR reads as an empty text, as SysStringLen gives 0 for it. The stored length also keeps
// embedded null characters. The view borrows the BSTR's memory and must not outlive it.
std::u16string_view TextOf(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// The UTF-16 ranges of one match, from the byte offsets of the search.
std::vector<MatchRange> RangesOf(const SubjectText& subject, const std::vector<int>& offsets)
{
    // Two offsets make one range. For an ASCII subject, {2, 5, -1, -1} gives ranges[0] from 2 to
    // 5, while ranges[1] keeps its default with `matched` false.
    std::vector<MatchRange> ranges(offsets.size() / 2);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const int start = offsets[2 * i];
        const int end = offsets[2 * i + 1];
        // -1 has to be skipped before the cast, which would turn it into a huge index into the
        // position table.
        if (start < 0) continue;
        ranges[i] = {subject.Utf16Position(static_cast<std::size_t>(start)),
                     subject.Utf16Position(static_cast<std::size_t>(end)), true};
    }
    return ranges;
}

// The replacement argument as text: a text by value or by reference, or any
// value that converts to one.
[[nodiscard]] HRESULT ReplacementText(const VARIANT& value, Bstr& text)
{
    // VariantCopyInd follows a VT_BYREF argument, so from here on only a value has to be handled.
    Variant plain;
    if (const HRESULT hr = VariantCopyInd(plain.get(), &value); FAILED(hr)) return hr;
    if (plain.type() != VT_BSTR) {
        Variant converted;
        // A number such as 5 becomes "5"; a value without a text form, such as Null, ends the call
        // with the conversion's failure code.
        if (const HRESULT hr = VariantChangeType(converted.get(), plain.get(), 0, VT_BSTR); FAILED(hr)) return hr;
        plain = std::move(converted);
    }
    text = Bstr(TextOf(plain.get()->bstrVal));
    return S_OK;
}

} // namespace

std::span<const InterfaceEntry<RegExp>> RegExp::Interfaces()
{
    // Static because the returned span only refers to the table.
    static constexpr InterfaceEntry<RegExp> table[] = {
        Answer<RegExp, IRegExp>(),
        Answer<RegExp, IDispatch>(),
        Answer<RegExp, ISupportErrorInfo>(),
    };
    return table;
}

// ---- IDispatch ----

HRESULT RegExp::TypeInfo(LCID locale, ComPtr<ITypeInfo>& info)
{
    // The first type info loaded serves all later calls, whatever locale they pass. After a failed
    // load typeInfo_ stays empty and the next call tries again.
    if (!typeInfo_) {
        ComPtr<ITypeLib> library;
        if (const HRESULT hr = LoadRegTypeLib(LIBID_RegExpLib, 1, 0, locale, library.out()); FAILED(hr)) return hr;
        if (const HRESULT hr = library->GetTypeInfoOfGuid(IID_IRegExp, typeInfo_.out()); FAILED(hr)) return hr;
    }
    info = typeInfo_;
    return S_OK;
}

HRESULT RegExp::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT RegExp::GetTypeInfo(UINT index, LCID locale, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    ComPtr<ITypeInfo> loaded;
    if (const HRESULT hr = TypeInfo(locale, loaded); FAILED(hr)) return hr;
    *info = loaded.detach();
    return S_OK;
}

HRESULT RegExp::GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale, DISPID* ids)
{
    if (reserved != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    if (const HRESULT hr = TypeInfo(locale, info); FAILED(hr)) return hr;
    return DispGetIDsOfNames(info.get(), names, count, ids);
}

HRESULT RegExp::Invoke(DISPID member, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argumentError)
{
    if (reserved != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    if (const HRESULT hr = TypeInfo(locale, info); FAILED(hr)) return hr;
    // DispInvoke calls through the vtable that the type info describes, so it must be given the
    // IRegExp pointer and not just any base of this object.
    return DispInvoke(static_cast<IRegExp*>(this), info.get(), member, flags, params, result, exception,
                      argumentError);
}

// ---- Properties ----

HRESULT RegExp::get_Pattern(BSTR* pattern) noexcept
{
    if (!pattern) return E_POINTER;
    *pattern = nullptr;
    // A null pattern reads back as null with S_OK, which for a BSTR means an empty text.
    if (pattern_.get()) {
        *pattern = SysAllocStringLen(pattern_.get(), pattern_.length());
        if (!*pattern) return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The filter sets the same pattern again before every test; that keeps the
// compiled form.
HRESULT RegExp::put_Pattern(BSTR pattern) noexcept
{
    if (pattern && pattern_.get() && TextOf(pattern) == pattern_.view()) return S_OK;
    // The copy is made before any member changes, so running out of memory leaves the old pattern
    // together with its compiled form.
    BSTR copy = nullptr;
    if (pattern) {
        copy = SysAllocStringLen(pattern, SysStringLen(pattern));
        if (!copy) return E_OUTOFMEMORY;
    }
    pattern_ = Bstr::Attach(copy);
    compiled_.reset();
    return S_OK;
}

HRESULT RegExp::get_IgnoreCase(VARIANT_BOOL* ignoreCase) noexcept
{
    if (!ignoreCase) return E_POINTER;
    *ignoreCase = ToVariantBool(ignoreCase_);
    return S_OK;
}

HRESULT RegExp::put_IgnoreCase(VARIANT_BOOL ignoreCase) noexcept
{
    // Compares truth values, as any nonzero VARIANT_BOOL counts as true: passing 1 while the flag
    // is already set keeps the compiled form. The test must come before the assignment that
    // overwrites the old flag.
    if ((ignoreCase != VARIANT_FALSE) != ignoreCase_) compiled_.reset();
    ignoreCase_ = ignoreCase != VARIANT_FALSE;
    return S_OK;
}

HRESULT RegExp::get_Global(VARIANT_BOOL* global) noexcept
{
    if (!global) return E_POINTER;
    *global = ToVariantBool(global_);
    return S_OK;
}

// Global chooses how often Replace replaces; the compiled form does not use it.
HRESULT RegExp::put_Global(VARIANT_BOOL global) noexcept
{
    global_ = global != VARIANT_FALSE;
    return S_OK;
}

HRESULT RegExp::get_Multiline(VARIANT_BOOL* multiline) noexcept
{
    if (!multiline) return E_POINTER;
    *multiline = ToVariantBool(multiline_);
    return S_OK;
}

HRESULT RegExp::put_Multiline(VARIANT_BOOL multiline) noexcept
{
    // Multiline is one of the options given to Compile, so a change of it also makes the compiled
    // form stale.
    if ((multiline != VARIANT_FALSE) != multiline_) compiled_.reset();
    multiline_ = multiline != VARIANT_FALSE;
    return S_OK;
}

// ---- Matching ----

HRESULT RegExp::CompiledExpression(const Expression*& expression)
{
    expression = nullptr;
    if (!compiled_) {
        std::string error;
        const HRESULT hr = Expression::Compile(pattern_.view(), {ignoreCase_, multiline_}, compiled_, error);
        // Only a rejected pattern is reported with a message, and that message is fixed: PCRE's
        // explanation in `error` is not passed on.
        if (hr == kSyntaxError) return ReportFailure(hr, u"Syntax error in regular expression");
        if (FAILED(hr)) return hr;
    }
    // Borrowed from compiled_: the pointer dangles once a setter drops the compiled form.
    expression = compiled_.get();
    return S_OK;
}

// Callers handle Found and NotFound first; either of them would end in the default case here and
// come back as E_FAIL.
HRESULT RegExp::SearchFailure(SearchResult result)
{
    switch (result) {
    case SearchResult::LimitReached:
        return ReportFailure(kOutOfStackSpace, u"Out of stack space");
    case SearchResult::OutOfMemory:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

HRESULT RegExp::Test(BSTR sourceString, VARIANT_BOOL* matched) noexcept
{
    if (!matched) return E_POINTER;
    *matched = VARIANT_FALSE;
    // The method is noexcept, while the conversion and the vectors can throw, so the work runs
    // inside GuardHresult.
    return lz::GuardHresult([&]() -> HRESULT {
        const Expression* expression = nullptr;
        if (const HRESULT hr = CompiledExpression(expression); FAILED(hr)) return hr;
        const SubjectText subject(TextOf(sourceString));
        std::vector<int> offsets;
        // Starts at byte 0 whatever Global says, and no position is kept between calls.
        const SearchResult result = expression->Search(subject.utf8(), 0, offsets);
        if (result == SearchResult::NotFound) return S_OK;
        if (result != SearchResult::Found) return SearchFailure(result);
        *matched = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT RegExp::Replace(BSTR sourceString, VARIANT replaceVar, BSTR* replaced) noexcept
{
    if (!replaced) return E_POINTER;
    *replaced = nullptr;
    return lz::GuardHresult([&]() -> HRESULT {
        Bstr replacement;
        if (const HRESULT hr = ReplacementText(replaceVar, replacement); FAILED(hr)) return hr;
        const Expression* expression = nullptr;
        if (const HRESULT hr = CompiledExpression(expression); FAILED(hr)) return hr;

        const std::u16string_view source = TextOf(sourceString);
        const SubjectText subject(source);
        const std::size_t end = subject.utf8().size();
        std::u16string out;
        out.reserve(source.size());
        std::size_t copied = 0; // UTF-16 position up to which the source is in `out`
        std::vector<int> offsets;
        std::size_t start = 0;
        // `<=` allows one search at the very end, where an empty match is still possible: with
        // Global set, the pattern x* and the replacement "-" turn "ab" into "-a-b-".
        while (start <= end) {
            const SearchResult result = expression->Search(subject.utf8(), start, offsets);
            if (result == SearchResult::NotFound) break;
            // A failure part way drops the text built so far, and the caller's result stays null.
            if (result != SearchResult::Found) return SearchFailure(result);
            const std::vector<MatchRange> ranges = RangesOf(subject, offsets);
            out.append(source.substr(copied, ranges[0].start - copied));
            AppendReplacement(replacement.view(), source, ranges, out);
            copied = ranges[0].end;
            if (!global_) break;
            // After an empty match the next search starts one character on, as
            // JavaScript's lastIndex does.
            const auto matchStart = static_cast<std::size_t>(offsets[0]);
            const auto matchEnd = static_cast<std::size_t>(offsets[1]);
            // At the end there is no lead byte for NextCharacter to measure, so end + 1 is used,
            // which stops the loop. Without the step past an empty match the same match would be
            // found forever.
            if (matchEnd != matchStart) start = matchEnd;
            else start = matchEnd == end ? end + 1 : subject.NextCharacter(matchEnd);
        }
        // Without a match `copied` is still 0, and the whole source is returned unchanged.
        out.append(source.substr(copied));
        *replaced = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
        return *replaced ? S_OK : E_OUTOFMEMORY;
    });
}

// ---- ISupportErrorInfo ----

HRESULT RegExp::InterfaceSupportsErrorInfo(REFIID iid) { return iid == IID_IRegExp ? S_OK : S_FALSE; }

} // namespace lz::regexp
