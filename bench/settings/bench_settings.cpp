// Building the settings record, and the bridge's admission check against a bare map lookup of
// the same key, in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/core/acl.h"
#include "settings/app_settings.h"
#include "settings/assets.h"

namespace {

using namespace tavrin;

const platform::AppSettings& settings() {
    static const platform::AppSettings s = build_app_settings(make_asset_table());
    return s;
}

const std::string& page_url() {
    static const std::string url = std::string(kServiceUrl) + "/p/3?view=graph#top";
    return url;
}

void BM_BuildAppSettings(benchmark::State& state) {
    for (auto _ : state) {
        platform::AppSettings s = build_app_settings(make_asset_table());
        benchmark::DoNotOptimize(s.grants.size());
    }
}

// Baseline: one lookup of the key in a plain std::map with the table's 104 keys.
void BM_MapLookup(benchmark::State& state) {
    std::map<std::string, std::vector<platform::CommandGrant>> table;
    for (const auto& [key, grants] : settings().grants) table.emplace(key, grants);
    const std::string key = "db_save";
    for (auto _ : state) {
        auto it = table.find(key);
        benchmark::DoNotOptimize(it);
    }
}

void BM_AdmitLocal(benchmark::State& state) {
    const platform::PageSource page{true, ""};
    for (auto _ : state) {
        auto admitted = platform::admit_call(settings(), "db_save", "main", "main", page);
        benchmark::DoNotOptimize(admitted);
    }
}

void BM_AdmitRemote(benchmark::State& state) {
    const platform::PageSource page{false, page_url()};
    for (auto _ : state) {
        auto admitted = platform::admit_call(settings(), "db_save", "main", "main", page);
        benchmark::DoNotOptimize(admitted);
    }
}

// A route whose path is too long for a string's inline buffer.
void BM_AdmitRemoteLongPath(benchmark::State& state) {
    const platform::PageSource page{false, std::string(kServiceUrl) + "/p/3/notes/meeting-2024-05?view=graph"};
    for (auto _ : state) {
        auto admitted = platform::admit_call(settings(), "db_save", "main", "main", page);
        benchmark::DoNotOptimize(admitted);
    }
}

// Every call from another address than the one before: the page's URL is parsed each time.
void BM_AdmitRemoteNewAddress(benchmark::State& state) {
    const platform::PageSource pages[] = {{false, page_url()}, {false, std::string(kServiceUrl) + "/new"}};
    size_t i = 0;
    for (auto _ : state) {
        auto admitted = platform::admit_call(settings(), "db_save", "main", "main", pages[i++ & 1]);
        benchmark::DoNotOptimize(admitted);
    }
}

void BM_RefuseOtherWindow(benchmark::State& state) {
    const platform::PageSource page{false, page_url()};
    for (auto _ : state) {
        auto refused = platform::admit_call(settings(), "db_save", "other", "other", page);
        benchmark::DoNotOptimize(refused);
    }
}

BENCHMARK(BM_BuildAppSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookup);
BENCHMARK(BM_AdmitLocal);
BENCHMARK(BM_AdmitRemote);
BENCHMARK(BM_AdmitRemoteLongPath);
BENCHMARK(BM_AdmitRemoteNewAddress);
BENCHMARK(BM_RefuseOtherWindow);

// Console output as usual, and each run's time kept for the summary, which takes the median of
// the repetitions (--benchmark_repetitions=N; --benchmark_enable_random_interleaving=true
// spreads them over the run, so that a busy moment does not fall on one benchmark alone).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                runs_[r.run_name.function_name].push_back(r.GetAdjustedRealTime() /
                                                          benchmark::GetTimeUnitMultiplier(r.time_unit));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Summary() {
        for (auto& [name, times] : runs_) {
            std::sort(times.begin(), times.end());
            seconds_[name] = times[times.size() / 2];
        }
        std::printf("\n");
        if (auto build = seconds_.find("BM_BuildAppSettings"); build != seconds_.end()) {
            std::printf("build_app_settings: %.3f ms, %.2f of the 10 ms budget\n", build->second * 1e3,
                        build->second / 10e-3);
        }
        std::printf("admission check against one std::map lookup of the same key (target: at most 10):\n");
        ratio("BM_AdmitLocal");
        ratio("BM_AdmitRemote");
        ratio("BM_AdmitRemoteLongPath");
        ratio("BM_AdmitRemoteNewAddress");
        ratio("BM_RefuseOtherWindow");
    }

private:
    void ratio(const std::string& name) const {
        auto n = seconds_.find(name);
        auto b = seconds_.find("BM_MapLookup");
        if (n == seconds_.end() || b == seconds_.end()) return;
        std::printf("  %-26s %.1f\n", name.c_str(), n->second / b->second);
    }

    std::map<std::string, std::vector<double>> runs_;
    std::map<std::string, double> seconds_;  // median of each benchmark's runs
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    settings();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}
