/*
 * Checks that GuardMember passes on a callable's own HRESULT and turns what it throws into one,
 * with separate codes for lack of memory, an unrelated exception and a failed file read. A file
 * failure can also go to a second callable, whose return value then becomes the result.
 */
#include "src/foundation/module_member_guard.h"

#include "src/foundation/file.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace lz {
namespace {

TEST(GuardMember, TurnsFailuresIntoResults)
{
    EXPECT_EQ(GuardMember([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(GuardMember([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(GuardMember([]() -> HRESULT { throw std::runtime_error("unexpected"); }), E_UNEXPECTED);
    EXPECT_EQ(GuardMember([]() -> HRESULT {
                  ReadWholeFile("/nonexistent-lz-file");
                  return S_OK;
              }),
              MakeHresult(0x80000202));
}

TEST(GuardMember, FileFailureReachesTheHandlerWithTheFailuresLastError)
{
    HRESULT seen = S_OK;
    const HRESULT result = GuardMember(
        []() -> HRESULT {
            try {
                ReadWholeFile("/nonexistent-lz-folder/file");
            } catch (...) {
                // Whatever runs while the exception travels must not change the answer.
                SetLastError(ERROR_INVALID_DATA);
                throw;
            }
            return S_OK;
        },
        [&](HRESULT fileResult) {
            seen = fileResult;
            return E_ABORT;
        });
    EXPECT_EQ(seen, MakeHresult(0x80000203));
    EXPECT_EQ(result, E_ABORT);
    // The catch block left ERROR_INVALID_DATA behind, so this value has to come from the failure
    // itself.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
} // namespace lz
