#include "platform/com/regexp/expression.h"

#include "platform/base/bstr.h"
#include "platform/base/member_guard.h"

#include <climits>
#include <new>

namespace lz::regexp {
namespace {

// JavaScript's '$' matches only at the very end unless the expression is
// multiline; CR, LF and CRLF all end a line, as texts from either platform do.
constexpr int kBaseOptions = PCRE_UTF8 | PCRE_JAVASCRIPT_COMPAT | PCRE_DOLLAR_ENDONLY | PCRE_NEWLINE_ANYCRLF;

// PCRE's compile error for exhausted memory.
constexpr int kCompileNoMemory = 21;

// The interpreter recurses on the machine stack; page scripts choose the
// patterns, so a pathological one must fail rather than overflow the stack. The
// JIT keeps a stack of its own, reserved up front and filled as it is used: a
// few dozen bytes per repetition of a group, so a group repeated once for each
// character of a text of a hundred thousand characters fits.
// Limit: a match's cost is bounded by these and by PCRE's own match limit (ten
// million backtracking steps by default, left as it is); a search past any of them
// stops with "Out of stack space" (0x800A001C).
constexpr unsigned long kRecursionLimit = 4000;
constexpr int kJitStackStart = 32 * 1024;
constexpr int kJitStackMax = 8 * 1024 * 1024;

// pcre_compile reads a zero-terminated pattern, so a NUL character of the
// pattern is written as the escape \x00 (completing a backslash before it).
std::u16string WithoutNul(std::u16string_view pattern)
{
    std::u16string out;
    out.reserve(pattern.size());
    bool escaping = false;
    for (const char16_t c : pattern) {
        if (c == u'\0') {
            out += escaping ? u"x00" : u"\\x00";
            escaping = false;
            continue;
        }
        out += c;
        escaping = c == u'\\' && !escaping;
    }
    return out;
}

} // namespace

HRESULT Expression::Compile(std::u16string_view pattern, ExpressionOptions options,
                            std::unique_ptr<Expression>& compiled, std::string& error)
{
    compiled.reset();
    error.clear();
    return lz::GuardHresult([&]() -> HRESULT {
        const std::string text = Utf16ToUtf8(WithoutNul(pattern));
        int flags = kBaseOptions | PCRE_NO_UTF8_CHECK;
        if (options.ignoreCase) flags |= PCRE_CASELESS;
        if (options.multiline) flags |= PCRE_MULTILINE;

        std::unique_ptr<Expression> expression(new Expression());
        int code = 0;
        const char* message = nullptr;
        int offset = 0;
        expression->code_.reset(pcre_compile2(text.c_str(), flags, &code, &message, &offset, nullptr));
        if (!expression->code_) {
            if (code == kCompileNoMemory) return E_OUTOFMEMORY;
            error = message ? message : "invalid expression";
            return kSyntaxError;
        }
        // Studying always gives the extra block, which carries the limits.
        expression->extra_.reset(
            pcre_study(expression->code_.get(), PCRE_STUDY_JIT_COMPILE | PCRE_STUDY_EXTRA_NEEDED, &message));
        if (!expression->extra_) return E_OUTOFMEMORY;
        expression->extra_->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        expression->extra_->match_limit_recursion = kRecursionLimit;
        int jitted = 0;
        if (pcre_fullinfo(expression->code_.get(), expression->extra_.get(), PCRE_INFO_JIT, &jitted) == 0 && jitted) {
            expression->jitStack_.reset(pcre_jit_stack_alloc(kJitStackStart, kJitStackMax));
            if (expression->jitStack_)
                pcre_assign_jit_stack(expression->extra_.get(), nullptr, expression->jitStack_.get());
        }
        if (pcre_fullinfo(expression->code_.get(), expression->extra_.get(), PCRE_INFO_CAPTURECOUNT,
                          &expression->captures_) != 0)
            return E_FAIL;
        expression->work_.resize(static_cast<std::size_t>(expression->captures_ + 1) * 3);
        compiled = std::move(expression);
        return S_OK;
    });
}

SearchResult Expression::Search(const std::string& subject, std::size_t start, std::vector<int>& groups) const
{
    if (subject.size() > static_cast<std::size_t>(INT_MAX) || start > subject.size()) return SearchResult::Failed;
    const int found = pcre_exec(code_.get(), extra_.get(), subject.data(), static_cast<int>(subject.size()),
                                static_cast<int>(start), PCRE_NO_UTF8_CHECK, work_.data(),
                                static_cast<int>(work_.size()));
    switch (found) {
    case PCRE_ERROR_NOMATCH:
        return SearchResult::NotFound;
    case PCRE_ERROR_MATCHLIMIT:
    case PCRE_ERROR_RECURSIONLIMIT:
    case PCRE_ERROR_JIT_STACKLIMIT:
        return SearchResult::LimitReached;
    case PCRE_ERROR_NOMEMORY:
        return SearchResult::OutOfMemory;
    default:
        break;
    }
    if (found <= 0) return SearchResult::Failed; // 0 only when the offset vector is short, which it is not
    const std::size_t pairs = static_cast<std::size_t>(captures_) + 1;
    groups.assign(pairs * 2, -1);
    // Groups past the highest one that took part are not written by PCRE.
    for (std::size_t i = 0; i < static_cast<std::size_t>(found) * 2; ++i) groups[i] = work_[i];
    return SearchResult::Found;
}

} // namespace lz::regexp
