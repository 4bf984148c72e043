// What every tool prints for a wrong command line: the reason on one line and where
// the whole usage is, then exit 2. The usage itself goes to --help alone.
#pragma once

#include <cstdio>
#include <string>

namespace lztools {

inline constexpr int kUsageExit = 2;

inline int UsageError(const char* tool, const std::string& reason)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, reason.c_str(), tool);
    return kUsageExit;
}

} // namespace lztools
