// Both sides of each ratio in the same run: a benchmark's command line with random
// interleaving and five repetitions, reported as aggregates, unless it names its own
// repetitions. The flags go first, so the command line's own still win.
#pragma once

#include <cstring>
#include <vector>

namespace lz::bench {

inline std::vector<char*> InterleavedArguments(int argc, char** argv)
{
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> arguments(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) return arguments;
    arguments.insert(arguments.begin() + 1, {interleave, repetitions, aggregates});
    return arguments;
}

} // namespace lz::bench
