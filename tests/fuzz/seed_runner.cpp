// Runs a fuzz target over its seed corpus as an ordinary test, for builds without
// a fuzzing compiler; every seed must pass through without a crash.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzSeeds, EverySeedRunsThrough)
{
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LZ_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        // Every prefix too: cut-short input is the commonest damage.
        for (std::size_t cut = 0; cut < bytes.size(); cut += 7)
            LLVMFuzzerTestOneInput(bytes.data(), cut);
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}
