// Runs a fuzz target over its corpus without the fuzzing engine, so every ordinary
// test run replays the seeds and the regression inputs with the normal compiler:
// each input whole, cut short at several lengths, and with bytes flipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        // Absolute, since a target may change its working folder when it starts.
        const std::filesystem::path path = std::filesystem::absolute(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::exists(path)) {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        for (std::size_t cut = 0; cut < bytes.size(); cut += 97) LLVMFuzzerTestOneInput(bytes.data(), cut);
        for (std::size_t at = 0; at < bytes.size(); at += 53) {
            std::vector<std::uint8_t> flipped = bytes;
            flipped[at] ^= 0xA5;
            LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
        }
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    // A target that found no input at all is a broken corpus, not a pass.
    return inputs.empty() ? 1 : 0;
}
