// Base64 of large payloads against OpenSSL's block coder, each way compared
// on the same job: into a buffer the caller already has, and into a new text.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>

#include "common/Base64Coder.h"
#include "common/Base64Simd.h"

namespace {

// The fixed seed gives each run, and both coders, the same bytes. Only whole groups of eight are
// filled, so a size that is not a multiple of 8 would end in up to seven zero bytes; the sizes
// used here are whole MiB and leave no such tail.
std::string RandomBytes(std::size_t size) {
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto v = random();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

// The benchmark's argument counts MiB: 64 becomes 64 << 20 = 67108864 bytes.
std::size_t SizeOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0)) << 20;
}

// EVP_EncodeBlock ends its text with a NUL that the returned length does not count, so out needs
// one byte more than the encoded length. The size is passed as an int, which keeps inputs below 2
// GiB.
int OpenSslEncode(const std::string& bytes, char* out) {
    return EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()));
}

// EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of three: the text of
// 1048576 bytes has 1398104 characters and comes back as 1048578 bytes, two too many. Malformed
// text gives -1.
int OpenSslDecode(const std::string& text, char* out) {
    return EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size()));
}

template <bool Ours>
void EncodeIntoBuffer(benchmark::State& state) {
    std::string bytes = RandomBytes(SizeOf(state));
    // Allocated ahead of the loop, so neither side is timed for memory; the extra byte takes
    // OpenSSL's closing NUL.
    std::string out(qse::Base64Coder::EncodedLength(bytes.size()) + 1, '\0');
    for (auto _ : state) {
        if constexpr (Ours)
            benchmark::DoNotOptimize(qse::Base64Coder::EncodeInto(bytes.data(), bytes.size(), out.data()));
        else
            benchmark::DoNotOptimize(OpenSslEncode(bytes, out.data()));
        // Makes the compiler treat the buffer as read, so that the writes into it cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

template <bool Ours>
void EncodeNewText(benchmark::State& state) {
    std::string bytes = RandomBytes(SizeOf(state));
    qse::Base64Coder coder;
    for (auto _ : state) {
        if constexpr (Ours) {
            benchmark::DoNotOptimize(coder.Encode(bytes));
        } else {
            // Allocating and zero-filling the text belongs to the job measured here, so it stays
            // inside the loop. The resize then cuts off the byte kept for the NUL.
            std::string out(qse::Base64Coder::EncodedLength(bytes.size()) + 1, '\0');
            out.resize(static_cast<std::size_t>(OpenSslEncode(bytes, out.data())));
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

template <bool Ours>
void DecodeIntoBuffer(benchmark::State& state) {
    std::string text = qse::Base64Encode(RandomBytes(SizeOf(state)));
    // OpenSSL writes three bytes for every four characters, padding included, so this capacity
    // must not fall below text.size() / 4 * 3.
    std::string out(qse::Base64Coder::DecodeCapacity(text.size()), '\0');
    for (auto _ : state) {
        if constexpr (Ours)
            benchmark::DoNotOptimize(qse::Base64Coder::DecodeInto(text, out.data()));
        else
            benchmark::DoNotOptimize(OpenSslDecode(text, out.data()));
        benchmark::ClobberMemory();
    }
    // The decoders' rate counts characters of text, the encoders' raw bytes. As text is a third
    // longer, the two kinds of rate are not directly comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

template <bool Ours>
void DecodeNewBuffer(benchmark::State& state) {
    std::string text = qse::Base64Encode(RandomBytes(SizeOf(state)));
    qse::Base64Coder coder;
    for (auto _ : state) {
        if constexpr (Ours) {
            benchmark::DoNotOptimize(coder.Decode(text));
        } else {
            std::string out(text.size() / 4 * 3, '\0');
            int n = OpenSslDecode(text, out.data());
            // A failure is -1, which as an unsigned size would ask for an enormous string; it
            // becomes an empty result instead.
            out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// A text broken into lines of 76 characters, as mail and PEM files carry it
// (OpenSSL's block decoder does not take such text).
void DecodeWrappedNewBuffer(benchmark::State& state) {
    std::string text = qse::Base64Encode(RandomBytes(SizeOf(state)));
    std::string wrapped;
    // substr stops at the end of the text, so the last line may be shorter, and it gets its line
    // break too. For 1 MiB, 1398104 characters make 18396 full lines and one of 8.
    for (std::size_t k = 0; k < text.size(); k += 76) wrapped += text.substr(k, 76) + "\r\n";
    qse::Base64Coder coder;
    for (auto _ : state) benchmark::DoNotOptimize(coder.Decode(wrapped));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wrapped.size()));
}

// The coder without vector instructions, as on a processor without AVX2.
template <void (*Run)(benchmark::State&)>
void WithoutVectors(benchmark::State& state) {
    // The earlier setting is put back after the run, so benchmarks that follow in this process are
    // not slowed by it.
    bool previous = qse::base64simd::SetAllowed(false);
    Run(state);
    qse::base64simd::SetAllowed(previous);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(EncodeIntoBuffer<true>)->Name("Base64Coder/EncodeIntoBuffer")->Apply(Sizes);
BENCHMARK(EncodeIntoBuffer<false>)->Name("OpenSSL/EncodeIntoBuffer")->Apply(Sizes);
BENCHMARK(EncodeNewText<true>)->Name("Base64Coder/EncodeNewText")->Apply(Sizes);
BENCHMARK(EncodeNewText<false>)->Name("OpenSSL/EncodeNewText")->Apply(Sizes);
BENCHMARK(DecodeIntoBuffer<true>)->Name("Base64Coder/DecodeIntoBuffer")->Apply(Sizes);
BENCHMARK(DecodeIntoBuffer<false>)->Name("OpenSSL/DecodeIntoBuffer")->Apply(Sizes);
BENCHMARK(DecodeNewBuffer<true>)->Name("Base64Coder/DecodeNewBuffer")->Apply(Sizes);
BENCHMARK(DecodeNewBuffer<false>)->Name("OpenSSL/DecodeNewBuffer")->Apply(Sizes);
// The benchmark to wrap is a template argument, so the same code runs with only the switch
// changed.
BENCHMARK(WithoutVectors<EncodeIntoBuffer<true>>)->Name("Base64CoderPlain/EncodeIntoBuffer")->Apply(Sizes);
BENCHMARK(WithoutVectors<DecodeIntoBuffer<true>>)->Name("Base64CoderPlain/DecodeIntoBuffer")->Apply(Sizes);
BENCHMARK(DecodeWrappedNewBuffer)->Name("Base64Coder/DecodeWrappedNewBuffer")->Apply(Sizes);
