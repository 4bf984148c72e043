#include "platform/com/regexp/expression.h"

#include "platform/base/bstr.h"
#include "platform/base/member_guard.h"

#include <climits>
#include <cstdint>
#include <new>

namespace lz::regexp {
namespace {

// The JavaScript dialect: \u with four digits is a character, \U a plain "U" and \x
// without two digits a plain "x"; "[]" matches nothing and "[^]" any character; a
// reference to a group that took no part matches the empty text. '$' matches only
// at the very end unless the expression is multiline.
constexpr std::uint32_t kBaseOptions =
    PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;

// The interpreter's backtracking depth is bounded: page scripts choose the
// patterns, so a pathological one must fail rather than eat the heap. The JIT
// keeps a stack of its own, reserved up front and filled as it is used: a few
// dozen bytes per repetition of a group, so a group repeated once for each
// character of a text of a hundred thousand characters fits.
// Limit: a match's cost is bounded by these and by the library's own match limit
// (ten million backtracking steps by default, left as it is); a search past any of
// them stops with "Out of stack space" (0x800A001C).
constexpr std::uint32_t kDepthLimit = 4000;
constexpr PCRE2_SIZE kJitStackStart = PCRE2_SIZE{32} * 1024;
constexpr PCRE2_SIZE kJitStackMax = PCRE2_SIZE{8} * 1024 * 1024;

} // namespace

HRESULT Expression::Compile(std::u16string_view pattern, ExpressionOptions options,
                            std::unique_ptr<Expression>& compiled, std::string& error)
{
    compiled.reset();
    error.clear();
    return lz::GuardHresult([&]() -> HRESULT {
        // The length is passed, so a NUL character of the pattern is one to match.
        const std::string text = Utf16ToUtf8(pattern);
        std::uint32_t flags = kBaseOptions | PCRE2_NO_UTF_CHECK;
        if (options.ignoreCase) flags |= PCRE2_CASELESS;
        if (options.multiline) flags |= PCRE2_MULTILINE;

        std::unique_ptr<Expression> expression(new Expression());
        // CR, LF and CRLF all end a line, as texts from either platform do.
        const Pcre2CompileContextPtr context(pcre2_compile_context_create(nullptr));
        if (!context) return E_OUTOFMEMORY;
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        int code = 0;
        PCRE2_SIZE offset = 0;
        expression->code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), flags, &code,
                                              &offset, context.get()));
        if (!expression->code_) {
            if (code == PCRE2_ERROR_HEAP_FAILED) return E_OUTOFMEMORY;
            PCRE2_UCHAR message[256] = {};
            error = pcre2_get_error_message(code, message, sizeof message) > 0 ? reinterpret_cast<char*>(message)
                                                                                : "invalid expression";
            return kSyntaxError;
        }
        expression->limits_.reset(pcre2_match_context_create(nullptr));
        if (!expression->limits_) return E_OUTOFMEMORY;
        pcre2_set_depth_limit(expression->limits_.get(), kDepthLimit);
        // Without the JIT (a machine it does not support) the interpreter runs.
        if (pcre2_jit_compile(expression->code_.get(), PCRE2_JIT_COMPLETE) == 0) {
            expression->jitStack_.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
            if (expression->jitStack_)
                pcre2_jit_stack_assign(expression->limits_.get(), nullptr, expression->jitStack_.get());
        }
        std::uint32_t captures = 0;
        if (pcre2_pattern_info(expression->code_.get(), PCRE2_INFO_CAPTURECOUNT, &captures) != 0 ||
            captures > INT_MAX / 2 - 1)
            return E_FAIL;
        expression->captures_ = static_cast<int>(captures);
        expression->work_.reset(pcre2_match_data_create_from_pattern(expression->code_.get(), nullptr));
        if (!expression->work_) return E_OUTOFMEMORY;
        compiled = std::move(expression);
        return S_OK;
    });
}

SearchResult Expression::Search(const std::string& subject, std::size_t start, std::vector<int>& groups) const
{
    if (subject.size() > static_cast<std::size_t>(INT_MAX) || start > subject.size()) return SearchResult::Failed;
    const int found = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                  PCRE2_NO_UTF_CHECK, work_.get(), limits_.get());
    switch (found) {
    case PCRE2_ERROR_NOMATCH:
        return SearchResult::NotFound;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
        return SearchResult::LimitReached;
    case PCRE2_ERROR_NOMEMORY:
        return SearchResult::OutOfMemory;
    default:
        break;
    }
    if (found <= 0) return SearchResult::Failed; // 0 only when the offset vector is short, which it is not
    const std::size_t pairs = static_cast<std::size_t>(captures_) + 1;
    groups.assign(pairs * 2, -1);
    // Groups past the highest one that took part are not reported; unset ones within
    // are PCRE2_UNSET, which stays -1.
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(work_.get());
    for (std::size_t i = 0; i < static_cast<std::size_t>(found) * 2; ++i)
        if (offsets[i] != PCRE2_UNSET) groups[i] = static_cast<int>(offsets[i]);
    return SearchResult::Found;
}

} // namespace lz::regexp
