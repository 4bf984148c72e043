/*
 * Checks the guards that run a callable and turn an escaping exception into a failure value. Three
 * styles are covered: an HRESULT, a failure value plus the last error, and a status code.
 */
#include "platform/base/member_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Being noreturn lets the lambdas below declare a result type without returning a value.
[[noreturn]] void Exhausted() { throw std::bad_alloc(); }
[[noreturn]] void Broken() { throw std::runtime_error("broken"); }

TEST(MemberGuard, EachResultStyleTurnsExceptionsIntoItsFailure)
{
    EXPECT_EQ(lz::GuardHresult([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(lz::GuardHresult([]() -> HRESULT { Exhausted(); }), E_OUTOFMEMORY);
    EXPECT_EQ(lz::GuardHresult([]() -> HRESULT { Broken(); }), E_UNEXPECTED);
    EXPECT_EQ(lz::GuardHresult([]() -> HRESULT { Broken(); }, E_FAIL), E_FAIL);

    // Cleared first, to show that a call that succeeds leaves the last error alone.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(lz::GuardLastError<BOOL>(FALSE, [] { return TRUE; }), TRUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(lz::GuardLastError<BOOL>(FALSE, []() -> BOOL { Exhausted(); }), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(lz::GuardLastError<int>(-1, []() -> int { Broken(); }), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // A returned error code passes through unchanged; ERROR_BADDB is for exceptions other than
    // memory exhaustion.
    EXPECT_EQ(lz::GuardStatus([] { return static_cast<LONG>(ERROR_MORE_DATA); }, ERROR_BADDB), ERROR_MORE_DATA);
    EXPECT_EQ(lz::GuardStatus([]() -> LONG { Exhausted(); }, ERROR_BADDB), ERROR_OUTOFMEMORY);
    EXPECT_EQ(lz::GuardStatus([]() -> LONG { Broken(); }, ERROR_BADDB), ERROR_BADDB);
}

} // namespace
