// Without libFuzzer: every seed of the corpus, and each seed cut short and with
// bytes flipped, through the target once.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzSeeds, EverySeedAndItsVariantsRunThrough)
{
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LZ_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++seeds;
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
        for (std::size_t cut = 0; cut < seed.size(); cut += 97)
            EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), cut), 0);
        for (std::size_t at = 0; at < seed.size(); at += 53) {
            std::vector<std::uint8_t> flipped = seed;
            flipped[at] ^= 0xA5;
            EXPECT_EQ(LLVMFuzzerTestOneInput(flipped.data(), flipped.size()), 0);
        }
    }
    EXPECT_GT(seeds, 0u);
}
