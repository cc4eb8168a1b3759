// Base64 encode and decode of 64 MiB against memcpy of 64 MiB in the same run. The summary at
// the end gives each codec's speed as a share of memcpy's (1.0 = as fast as memcpy), counted
// in bytes of binary data: encode reads 64 MiB, decode writes 64 MiB.
#include "platform/codec/base64.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace b64 = tavrin::platform::base64;

// 64 << 20 is 67108864 bytes, a multiple of 8, so the fill loop below writes whole words. It is
// not a multiple of 3: it leaves 1 byte over, so the text ends in "==" and is 89478488 characters.
constexpr size_t kSize = 64 << 20;

const std::vector<uint8_t>& data() {
  // Built once, from a fixed seed, so every run measures the same bytes.
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kSize);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kSize; i += 8) {
      const uint64_t x = rng();
      std::memcpy(v.data() + i, &x, 8);
    }
    return v;
  }();
  return d;
}

const std::string& text() {
  // Encoded once from data(); both decode benchmarks read this same text.
  static const std::string t = b64::encode(data());
  return t;
}

void BM_Memcpy(benchmark::State& state) {
  // Filling with 1 touches every page before timing starts, so the loop measures copying alone.
  std::vector<uint8_t> out(kSize, 1);
  for (auto _ : state) {
    std::memcpy(out.data(), data().data(), kSize);
    benchmark::DoNotOptimize(out.data());
    // Together with DoNotOptimize, this keeps the compiler from dropping the copy as stores nobody
    // reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Baseline of the allocating forms: fresh memory costs its page faults on first touch.
void BM_MemcpyToNewVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> out(kSize);
    std::memcpy(out.data(), data().data(), kSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Encode(benchmark::State& state) {
  // Sized once and reused, since encode writes exactly encoded_size bytes.
  std::string out(b64::encoded_size(kSize), '\0');
  for (auto _ : state) {
    b64::encode(data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_EncodeToString(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = b64::encode(data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_DecodeInto(benchmark::State& state) {
  const std::string& t = text();
  // decode_into takes room for text.size() / 4 * 3 bytes, here 67108866: two more than the decoded
  // 64 MiB, because of the "==" fill.
  std::vector<uint8_t> out(t.size() / 4 * 3, 1);
  for (auto _ : state) {
    auto n = b64::decode_into(t, out.data());
    // A failed run is flagged as an error, and ReportRuns then leaves it out of the summary.
    if (!n) state.SkipWithError(n.error().c_str());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_DecodeToVector(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto v = b64::decode(t);
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// UseRealTime makes real time the measure that the reporter compares.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyToNewVector)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeToString)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeInto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeToVector)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, and each run's real time kept for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Only plain iteration runs without error are kept. Keys are function names, so a later run of
    // the same benchmark overwrites an earlier one.
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        seconds_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Summary() const {
    std::printf("\nspeed as a share of memcpy of 64 MiB (higher is faster):\n");
    // Writing into a buffer that already exists is compared with memcpy; allocating forms are
    // compared with memcpy into a new vector.
    ratio("BM_Encode", "BM_Memcpy");
    ratio("BM_DecodeInto", "BM_Memcpy");
    ratio("BM_EncodeToString", "BM_MemcpyToNewVector");
    ratio("BM_DecodeToVector", "BM_MemcpyToNewVector");
  }

 private:
  void ratio(const std::string& name, const std::string& base) const {
    auto n = seconds_.find(name);
    auto b = seconds_.find(base);
    // If either benchmark is missing, the line is left out.
    if (n == seconds_.end() || b == seconds_.end()) return;
    // Base time over codec time: memcpy at 10 ms and encode at 40 ms prints 0.25.
    std::printf("  %-18s against %-21s %.2f\n", name.c_str(), base.c_str(), b->second / n->second);
  }


  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Building the data and text here keeps that work out of the first benchmark's timing.
  data();
  text();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
