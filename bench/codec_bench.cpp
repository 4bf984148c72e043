// Base64 and hexadecimal codecs beside OpenSSL's block encoder and decoder and its
// hexadecimal helpers, on buffers of 1 MiB and 64 MiB; rates are in bytes of
// binary data per second.
#include "src/foundation/base64.h"
#include "src/foundation/hex.h"

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed gives the same bytes in every run, so results can be compared between runs. Bytes
// are written eight at a time and a shorter tail stays zero: for 20 bytes, offsets 0 and 8 are
// filled and 16 to 19 are not. The sizes used here are multiples of 8.
std::vector<BYTE> RandomBytes(std::size_t size)
{
    std::vector<BYTE> bytes(size);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

// The first call builds both buffers, whichever size is asked for. Any size other than 1 MiB gets
// the 64 MiB buffer, so callers must pass one of these two. The benchmarks call this before their
// loops, which keeps the generation untimed.
const std::vector<BYTE>& Input(std::size_t size)
{
    static std::vector<BYTE> small = RandomBytes(std::size_t{1} << 20);
    static std::vector<BYTE> large = RandomBytes(std::size_t{64} << 20);
    return size == small.size() ? small : large;
}

// `size` is the length of the binary data, not of the text, so it is compared with 1 MiB rather
// than with small.size(), which is larger.
const std::string& EncodedInput(std::size_t size)
{
    static std::string small = lz::Base64Encode(Input(std::size_t{1} << 20));
    static std::string large = lz::Base64Encode(Input(std::size_t{64} << 20));
    return size == (std::size_t{1} << 20) ? small : large;
}

// Chooses by binary size too, in the same way as EncodedInput.
const std::string& HexInput(std::size_t size)
{
    static std::string small = lz::HexEncode(Input(std::size_t{1} << 20));
    static std::string large = lz::HexEncode(Input(std::size_t{64} << 20));
    return size == (std::size_t{1} << 20) ? small : large;
}

// Call this after the loop, when iterations() is final. Counting binary bytes for decoders as well
// makes both directions comparable: 10 iterations at 1 MiB report 10,485,760 bytes, however long
// the text was.
void SetRate(benchmark::State& state, std::size_t size)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// The output is allocated once, outside the loop, so this times the encoding alone; Base64Encode
// below adds a new string per iteration.
void Base64EncodeInto(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& bytes = Input(size);
    std::string output(lz::Base64EncodedLength(size), '\0');
    for (auto _ : state) {
        lz::Base64EncodeInto(bytes, output.data());
        // Lets the pointer escape, and ClobberMemory then makes the compiler assume the buffer is
        // read; without the pair it could drop writes nobody uses.
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

void Base64Encode(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& bytes = Input(size);
    for (auto _ : state) {
        // The lz:: is needed: inside this function the plain name means the benchmark itself.
        std::string text = lz::Base64Encode(bytes);
        benchmark::DoNotOptimize(text.data());
    }
    SetRate(state, size);
}

void OpenSslEncodeBlock(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& bytes = Input(size);
    // One more than the text, because EVP_EncodeBlock ends its output with a zero byte.
    std::string output(lz::Base64EncodedLength(size) + 1, '\0');
    for (auto _ : state) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(output.data()), bytes.data(), static_cast<int>(size));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// Includes allocating and releasing the returned buffer in each iteration, unlike
// Base64DecodeInto.
void Base64Decode(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = EncodedInput(size);
    for (auto _ : state) {
        lz::ByteBuffer bytes = lz::Base64Decode(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    SetRate(state, size);
}

void Base64DecodeInto(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = EncodedInput(size);
    // Sized from the text length by the codec's own capacity function, not from the known binary
    // size.
    std::vector<BYTE> output(lz::Base64DecodedCapacity(text.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lz::Base64DecodeInto(text, lz::Base64Form::Stopping, output.data()));
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// Decodes the same text as Base64Decode but names the WholeText form, so the forms can be set side
// by side.
void Base64DecodeWholeText(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = EncodedInput(size);
    for (auto _ : state) {
        lz::ByteBuffer bytes = lz::Base64Decode(text, lz::Base64Form::WholeText);
        benchmark::DoNotOptimize(bytes.data());
    }
    SetRate(state, size);
}

void OpenSslDecodeBlock(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = EncodedInput(size);
    // EVP_DecodeBlock writes three bytes for every four characters and turns padding into zero
    // bytes. For 1 MiB, 1,398,104 characters give 1,048,578 bytes, two more than the data, so a
    // buffer of `size` would be too short.
    std::vector<unsigned char> output(text.size() / 4 * 3 + 3);
    for (auto _ : state) {
        EVP_DecodeBlock(output.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

void HexEncodeInto(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& bytes = Input(size);
    std::string output(lz::HexEncodedLength(size), '\0');
    for (auto _ : state) {
        lz::HexEncodeInto(bytes, output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// Like Base64Decode, this pays for a new buffer each time; HexDecodeInto writes into one that is
// reused.
void HexDecode(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = HexInput(size);
    for (auto _ : state) {
        lz::ByteBuffer bytes = lz::HexDecode(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    SetRate(state, size);
}

void OpenSslBufferToHex(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& bytes = Input(size);
    // The extra character holds the terminating zero that OPENSSL_buf2hexstr_ex writes; without
    // room for it the call fails.
    std::string output(lz::HexEncodedLength(size) + 1, '\0');
    for (auto _ : state) {
        std::size_t length = 0;
        // A '\0' separator means none, so the digits run together; a colon between the bytes would
        // need a longer buffer.
        OPENSSL_buf2hexstr_ex(output.data(), output.size(), &length, bytes.data(), static_cast<long>(size), '\0');
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

void HexDecodeInto(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = HexInput(size);
    std::vector<BYTE> output(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lz::HexDecodeInto(text, output.data()));
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

void OpenSslHexToBuffer(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto& text = HexInput(size);
    std::vector<unsigned char> output(size);
    for (auto _ : state) {
        std::size_t length = 0;
        // Takes no text length and reads up to the terminating zero, hence c_str(). The '\0' again
        // says that the digits have no separators.
        OPENSSL_hexstr2buf_ex(output.data(), output.size(), &length, text.c_str(), '\0');
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, size);
}

// These have to equal the two sizes in Input, EncodedInput and HexInput, which select their buffer
// by comparing with 1 MiB.
constexpr std::int64_t kSmall = std::int64_t{1} << 20;
constexpr std::int64_t kLarge = std::int64_t{64} << 20;

// Each function runs once per size, with the size arriving as range(0). OpenSSL's counterparts are
// registered next to the codecs they are compared with, so their results print close together.
BENCHMARK(Base64EncodeInto)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64Encode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslEncodeBlock)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64Decode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64DecodeInto)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(Base64DecodeWholeText)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslDecodeBlock)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(HexEncodeInto)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslBufferToHex)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(HexDecode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(HexDecodeInto)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslHexToBuffer)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
